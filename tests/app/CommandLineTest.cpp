// Strevan's own options come out of argv; Qt's stay for the application
// object, in their order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CommandLineUnit.h"

namespace {

struct TParsed {
    TCommandLine options;
    std::vector<std::string> rest; // argv after parsing, the program name first
};

TParsed Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "strevan");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    TParsed parsed;
    parsed.options = ParseCommandLine(argc, argv.data());
    for (int i = 0; i < argc; ++i)
        parsed.rest.push_back(argv[i]);
    EXPECT_EQ(argv[argc], nullptr);
    return parsed;
}

struct ParseCase {
    const char* what;
    std::vector<std::string> args;
    bool service;
    std::string dataDir;
    std::vector<std::string> rest;
};

class CommandLineTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineTest, TakesItsOwnOptionsAndLeavesQtsInOrder) {
    const ParseCase& c = GetParam();
    const TParsed parsed = Parse(c.args);
    EXPECT_EQ(parsed.options.Service, c.service);
    EXPECT_EQ(parsed.options.DataDir, c.dataDir);
    std::vector<std::string> rest{"strevan"};
    rest.insert(rest.end(), c.rest.begin(), c.rest.end());
    EXPECT_EQ(parsed.rest, rest);
}

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        ParseCase{"Nothing", {}, false, "", {}},
        ParseCase{"QtOptionsOnly", {"-platform", "offscreen"}, false, "", {"-platform", "offscreen"}},
        ParseCase{"ServiceAndDataDir",
                  {"--service", "--data-dir", "/var/lib/strevan"},
                  true,
                  "/var/lib/strevan",
                  {}},
        ParseCase{"MixedWithQt",
                  {"-platform", "offscreen", "--data-dir", "d", "-style", "fusion"},
                  false,
                  "d",
                  {"-platform", "offscreen", "-style", "fusion"}},
        ParseCase{"EqualsForm", {"--data-dir=/srv/desk", "--service"}, true, "/srv/desk", {}},
        // The value is taken as it is, even when it looks like an option.
        ParseCase{"ValueLikeAnOption", {"--data-dir", "--service"}, false, "--service", {}},
        // Qt's options with their values, in the forms Qt reads.
        ParseCase{"QtValuesAndFlags",
                  {"--platform", "offscreen", "-reverse", "-style=fusion", "-qwindowtitle", "--data-dir"},
                  false,
                  "",
                  {"--platform", "offscreen", "-reverse", "-style=fusion", "-qwindowtitle", "--data-dir"}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(CommandLineTest, HelpAndVersionAreNoted) {
    EXPECT_TRUE(Parse({"--help"}).options.Help);
    EXPECT_TRUE(Parse({"-platform", "offscreen", "--version"}).options.Version);
    EXPECT_FALSE(Parse({}).options.Help);
}

TEST(CommandLineTest, SetPasswordIsNoted) {
    const TParsed parsed = Parse({"--set-password", "--data-dir", "/var/lib/strevan"});
    EXPECT_TRUE(parsed.options.SetPassword);
    EXPECT_FALSE(parsed.options.Service);
    EXPECT_EQ(parsed.options.DataDir, "/var/lib/strevan");
    EXPECT_FALSE(Parse({}).options.SetPassword);
}

// Whatever Strevan cannot run with is refused before anything starts, and
// the message names the culprit.
TEST(CommandLineTest, RefusesWhatItCannotRunWith) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--data-dir"}, "--data-dir"},
        {{"--data-dir", ""}, "--data-dir"},
        {{"--data-dir="}, "--data-dir"},
        {{"--service", "--data-dir"}, "--data-dir"},
        {{"--bogus"}, "--bogus"},
        {{"--service", "--bogus"}, "--bogus"},
        {{"--set-password", "-x"}, "-x"},
        {{"--help", "--bogus"}, "--bogus"},
        {{"-platformx", "offscreen"}, "-platformx"},
        {{"-platform=offscreen"}, "-platform=offscreen"},
        {{"-reverse=1"}, "-reverse=1"},
        {{"--servic"}, "--servic"},
        {{"-service"}, "-service"},
        {{"Option.ini"}, "Option.ini"},
        {{"-"}, "-"},
        // Qt's options without their value, and outside the window.
        {{"-platform"}, "-platform"},
        {{"-style", "fusion", "-display"}, "-display"},
        {{"--service", "-platform", "offscreen"}, "-platform"},
        {{"--set-password", "-reverse"}, "-reverse"},
        {{"--service", "--set-password"}, "--set-password"},
    };
    for (const auto& [args, culprit] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        try {
            Parse(args);
            ADD_FAILURE() << "accepted";
        } catch (const TCommandLineError& error) {
            EXPECT_NE(std::string(error.what()).find(culprit), std::string::npos) << error.what();
        }
    }
}

} // namespace
