#include "platform/ini/IniFile.h"
#include "platform/ini/NewFileMode.h"

#include "support/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using platform::EIniWriteError;
using platform::TIniFile;
namespace fs = std::filesystem;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    testsupport::TempDir dir{"ini"};
    std::string path = dir.File("Option.ini");

    void Put(const std::string& bytes) { testsupport::PutFile(path, bytes); }
    std::string Get() const { return testsupport::GetFile(path); }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.Path()))
            names.push_back(e.path().filename().string());
        return names;
    }
};

TEST_F(IniFileTest, ReadsTextValuesByTheProfileRules) {
    const struct {
        const char* what;
        std::string content;
        const char* section;
        const char* key;
        const char* expected; // with the default "DEF"
    } cases[] = {
        {"plain", "[DoorlockOption]\r\nPortName=COM3\r\n", "DoorlockOption", "PortName", "COM3"},
        {"blanks around name and value", "  [ DoorlockOption ]  \r\n  PortName  =  COM3 \t\r\n",
         "DoorlockOption", "PortName", "COM3"},
        {"inner blanks kept", "[A]\r\nK=a  b\r\n", "A", "K", "a  b"},
        {"present but empty", "[A]\r\nK=\r\n", "A", "K", ""},
        {"absent", "[A]\r\nOther=1\r\n", "A", "K", "DEF"},
        {"no such section", "[B]\r\nK=1\r\n", "A", "K", "DEF"},
        {"case of section and key", "[doorlockOPTION]\r\nportname=COM2\r\n", "DoorlockOption", "PortName",
         "COM2"},
        {"first key wins", "[A]\r\nK=first\r\nK=second\r\n", "A", "K", "first"},
        {"first section wins", "[A]\r\nK=first\r\n[B]\r\nK=b\r\n[a]\r\nK=second\r\n", "A", "K", "first"},
        {"key only in a later section of that name", "[A]\r\nX=1\r\n[B]\r\n[A]\r\nK=late\r\n", "A", "K",
         "late"},
        {"key of another section", "[A]\r\n[B]\r\nK=b\r\n", "A", "K", "DEF"},
        {"key before any section", "K=orphan\r\n[A]\r\n", "A", "K", "DEF"},
        {"comment line", "[A]\r\n;K=commented\r\n", "A", "K", "DEF"},
        {"equals sign in value", "[A]\r\nK=$argon2id$v=19$m=1\r\n", "A", "K", "$argon2id$v=19$m=1"},
        {"LF line ends", "[A]\nK=lf\n", "A", "K", "lf"},
        {"no final line end", "[A]\r\nK=last", "A", "K", "last"},
        {"byte order mark", "\xEF\xBB\xBF[A]\r\nK=bom\r\n", "A", "K", "bom"},
        {"UTF-8 text", "[A]\r\nK=\xE9\x97\xA8\xE9\x94\x81\r\n", "A", "K", "\xE9\x97\xA8\xE9\x94\x81"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Put(c.content);
        EXPECT_EQ(TIniFile(path).ReadString(c.section, c.key, "DEF"), c.expected);
    }
}

TEST_F(IniFileTest, ReadsIntegersAndBooleansWithDefaultsForBadValues) {
    const struct {
        const char* value;
        int32_t integer; // with the default 8886
        bool withTrue;   // as a Boolean with the default true
        bool withFalse;  // as a Boolean with the default false
    } cases[] = {
        {"8886", 8886, true, true},   {"0x22B6", 8886, true, true}, {"$22B6", 8886, true, true},
        {" -5 ", -5, true, true},     {"0", 0, false, false},       {"2", 2, true, true},
        {"abc", 8886, true, false},   {"yes", 8886, true, false},   {"", 8886, true, false},
        {"12 34", 8886, true, false}, {"0x", 8886, true, false},    {"99999999999", 8886, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Put(std::string("[SysOption]\r\nValue=") + c.value + "\r\n");
        const TIniFile ini(path);
        EXPECT_EQ(ini.ReadInteger("SysOption", "Value", 8886), c.integer);
        EXPECT_EQ(ini.ReadBool("SysOption", "Value", true), c.withTrue);
        EXPECT_EQ(ini.ReadBool("SysOption", "Value", false), c.withFalse);
    }
}

TEST_F(IniFileTest, ReadsASectionsKeysInOrderAsReadStringWouldFindThem) {
    using Values = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* what;
        std::string content;
        Values expected; // of section "Rooms"
    } cases[] = {
        {"in the file's order",
         "[Rooms]\r\n206=00,02,06\r\n101 = 01,01,01 \r\n",
         {{"206", "00,02,06"}, {"101", "01,01,01"}}},
        {"other sections, comments and lines without a key left out",
         "[A]\r\nK=1\r\n[rooms]\r\n;7=x\r\nno key\r\nK=2\r\n[B]\r\nL=3\r\n",
         {{"K", "2"}}},
        {"a key again keeps its first value, in any letter case",
         "[Rooms]\r\nK=1\r\nk=2\r\n[Rooms]\r\nK=3\r\n",
         {{"K", "1"}}},
        {"a later section of that name adds its keys",
         "[Rooms]\r\nA=1\r\n[B]\r\n[Rooms]\r\nC=2\r\n",
         {{"A", "1"}, {"C", "2"}}},
        {"empty value", "[Rooms]\r\nK=\r\n", {{"K", ""}}},
        {"no such section", "[A]\r\nK=1\r\n", {}},
        {"no text", "[Rooms]\r\nK=\x8F\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Put(c.content);
        const TIniFile ini(path);
        EXPECT_EQ(ini.ReadSectionValues("Rooms"), c.expected);
        for (const auto& [key, value] : c.expected)
            EXPECT_EQ(ini.ReadString("Rooms", key, "DEF"), value);
    }
    EXPECT_TRUE(TIniFile(dir.File("none.ini")).ReadSectionValues("Rooms").empty());
}

TEST_F(IniFileTest, MissingFileGivesDefaults) {
    const TIniFile ini(dir.File("none.ini"));
    EXPECT_EQ(ini.ReadString("A", "K", "COM1"), "COM1");
    EXPECT_EQ(ini.ReadInteger("A", "K", 7), 7);
    EXPECT_FALSE(ini.ReadBool("A", "K", false));
}

TEST_F(IniFileTest, TextIsCutAfter2047Characters) {
    const std::string ascii(3000, 'x');
    std::string wide;
    for (int i = 0; i < 2100; ++i)
        wide += "\xE9\x97\xA8"; // one character, three bytes
    Put("[A]\r\nAscii=" + ascii + "\r\nWide=" + wide + "\r\n");
    const TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("A", "Ascii", ""), std::string(2047, 'x'));
    EXPECT_EQ(ini.ReadString("A", "Wide", ""), wide.substr(0, 2047 * 3));
}

TEST_F(IniFileTest, WritingChangesOnlyTheKeysLine) {
    const std::string handEdited = "; written by hand\r\n"
                                   "[SysOption]\r\n"
                                   "  doorlockportno = 8000 ; old\r\n"
                                   "WriteLog=1\r\n"
                                   "\r\n"
                                   "[DoorlockOption]\r\n"
                                   "PortName=COM2\r\n"
                                   "Sector=3\r\n";
    const struct {
        const char* what;
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    } cases[] = {
        {"replace, keeping the key's spelling", handEdited, "SysOption", "DoorlockPortNo", "8886",
         "; written by hand\r\n[SysOption]\r\ndoorlockportno=8886\r\nWriteLog=1\r\n\r\n"
         "[DoorlockOption]\r\nPortName=COM2\r\nSector=3\r\n"},
        {"add at the end of its section, before the blank line", handEdited, "sysoption", "Password", "p",
         "; written by hand\r\n[SysOption]\r\n  doorlockportno = 8000 ; "
         "old\r\nWriteLog=1\r\nPassword=p\r\n\r\n"
         "[DoorlockOption]\r\nPortName=COM2\r\nSector=3\r\n"},
        {"add to the last section", handEdited, "DoorlockOption", "DelayMinutes", "0",
         handEdited + "DelayMinutes=0\r\n"},
        {"add a section at the end", handEdited, "Extra", "K", "v", handEdited + "\r\n[Extra]\r\nK=v\r\n"},
        {"LF file stays LF", "[A]\nK=1\n", "A", "L", "2", "[A]\nK=1\nL=2\n"},
        {"no final line end", "[A]\r\nK=1", "A", "L", "2", "[A]\r\nK=1\r\nL=2\r\n"},
        {"section header alone", "[A]", "A", "K", "1", "[A]\r\nK=1\r\n"},
        {"first of two keys", "[A]\r\nK=1\r\nK=2\r\n", "A", "K", "9", "[A]\r\nK=9\r\nK=2\r\n"},
        {"byte order mark kept", "\xEF\xBB\xBF[A]\r\nK=1\r\n", "A", "K", "2", "\xEF\xBB\xBF[A]\r\nK=2\r\n"},
        {"empty value", "[A]\r\nK=1\r\n", "A", "K", "", "[A]\r\nK=\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Put(c.before);
        TIniFile(path).WriteString(c.section, c.key, c.value);
        EXPECT_EQ(Get(), c.after);
    }
}

TEST_F(IniFileTest, WritingCreatesTheFileAndReadsBack) {
    TIniFile ini(path);
    ini.WriteString("SysOption", "Password", "$argon2id$v=19$m=65536,t=2,p=1$abc$def");
    ini.WriteInteger("SysOption", "DoorlockPortNo", -8886);
    ini.WriteBool("SysOption", "WriteLog", false);
    ini.WriteBool("DoorlockOption", "SaveDoorlockRecord", true);
    EXPECT_EQ(Get(),
              "[SysOption]\r\nPassword=$argon2id$v=19$m=65536,t=2,p=1$abc$def\r\nDoorlockPortNo=-8886\r\n"
              "WriteLog=0\r\n\r\n[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");
    EXPECT_EQ(ini.ReadString("SysOption", "Password", ""), "$argon2id$v=19$m=65536,t=2,p=1$abc$def");
    EXPECT_EQ(ini.ReadInteger("SysOption", "DoorlockPortNo", 0), -8886);
    EXPECT_FALSE(ini.ReadBool("SysOption", "WriteLog", true));
    EXPECT_EQ(Entries(), std::vector<std::string>{"Option.ini"}) << "no temporary file is left behind";
    EXPECT_EQ(testsupport::FileMode(path), 0600u) << "a new settings file is the owner's alone";
}

TEST_F(IniFileTest, NewFilesAreTheOwnersOrASharingGroups) {
    const std::string shared = dir.File("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0770), 0);
    ASSERT_EQ(chmod(shared.c_str(), 02770), 0);
    EXPECT_EQ(platform::NewFileMode(path), 0600u);
    EXPECT_EQ(platform::NewFileMode(shared + "/Option.ini"), 0660u);

    const mode_t mask = umask(0);
    umask(mask);
    TIniFile(shared + "/Option.ini").WriteString("A", "K", "1");
    EXPECT_EQ(testsupport::FileMode(shared + "/Option.ini"), 0660u & ~mask);
}

TEST_F(IniFileTest, WritingKeepsTheFilesModeAndOwner) {
    Put("[A]\r\nK=1\r\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // Only root can give a file away; then the owner must stay too.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }

    TIniFile(path).WriteString("A", "K", "2");

    EXPECT_EQ(Get(), "[A]\r\nK=2\r\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}

// A link in the settings file's place (anyone who may make files in the
// directory can plant one) is read through, but a write never goes through
// it, nor replaces it: the write fails naming the file, and the link and
// its target stay as they were, a target that does not exist included.
TEST_F(IniFileTest, SymlinkIsReadButNeverWrittenThrough) {
    const std::string target = dir.File("profile");
    testsupport::PutFile(target, "[A]\r\nK=1\r\n");
    const std::string dangling = dir.File("nowhere");
    for (const std::string& pointee : {target, dangling}) {
        SCOPED_TRACE(pointee);
        const std::string link = dir.File("link.ini");
        fs::create_symlink(pointee, link);
        EXPECT_EQ(TIniFile(link).ReadString("A", "K", "absent"), pointee == target ? "1" : "absent");
        try {
            TIniFile(link).WriteString("A", "K", "2");
            ADD_FAILURE() << "written";
        } catch (const EIniWriteError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot write the settings file '" + link +
                                                 "': it is a symbolic link, which is not written through");
        }
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(testsupport::GetFile(target), "[A]\r\nK=1\r\n");
        EXPECT_FALSE(fs::exists(dangling));
        fs::remove(link);
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{"profile"}) << "no temporary file is left behind";
}

// A file that is no UTF-8 text (random bytes, a binary over it) is no
// settings file: every key reads as absent, none is written, and why is
// there to be said once. Text in every form is one.
TEST_F(IniFileTest, FileThatIsNoTextIsNoSettingsFile) {
    const struct {
        const char* what;
        std::string content;
        std::string why; // empty: a settings file
    } cases[] = {
        {"text", "[A]\r\nK=1\t; \xE9\x97\xA8\xF0\x9F\x98\x80\r\n", ""},
        {"byte order mark", "\xEF\xBB\xBF[A]\nK=1\n", ""},
        {"empty", "", ""},
        {"NUL", std::string("[A]\r\nK=1\0\r\n", 10), "it is not text (byte 0x00 at offset 8)"},
        {"control character", "[A]\r\nK=1\x1b\r\n", "it is not text (byte 0x1B at offset 8)"},
        {"DEL", "[A]\x7f\r\nK=1\r\n", "it is not text (byte 0x7F at offset 3)"},
        {"GBK", "[A]\r\nK=1 \xC3\xC5\xCB\xF8\r\n", "it is not text (byte 0xC3 at offset 9)"},
        {"continuation byte first", "[A]\r\nK=\x80\r\n", "it is not text (byte 0x80 at offset 7)"},
        {"overlong form", "[A]\r\nK=\xC0\xBC\r\n", "it is not text (byte 0xC0 at offset 7)"},
        {"overlong three bytes", "[A]\r\nK=\xE0\x80\xBC\r\n", "it is not text (byte 0xE0 at offset 7)"},
        {"surrogate", "[A]\r\nK=\xED\xA0\x80\r\n", "it is not text (byte 0xED at offset 7)"},
        {"beyond U+10FFFF", "[A]\r\nK=\xF4\x90\x80\x80\r\n", "it is not text (byte 0xF4 at offset 7)"},
        {"cut off at the end", "[A]\r\nK=1\xE9\x97", "it is not text (byte 0xE9 at offset 8)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Put(c.content);
        TIniFile ini(path);
        EXPECT_EQ(ini.Unreadable(), c.why);
        if (c.why.empty()) {
            continue;
        }
        EXPECT_EQ(ini.ReadString("A", "K", "DEF"), "DEF");
        EXPECT_EQ(ini.ReadInteger("A", "K", 7), 7);
        try {
            ini.WriteString("A", "K", "2");
            ADD_FAILURE() << "written";
        } catch (const EIniWriteError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot write the settings file '" + path + "': it is no settings file: " + c.why);
        }
        EXPECT_EQ(Get(), c.content) << "left as it is";
    }

    fs::remove(path);
    EXPECT_EQ(TIniFile(path).Unreadable(), "") << "no file is the defaults, quietly";
    fs::create_directory(path);
    EXPECT_EQ(TIniFile(path).Unreadable(), "Is a directory");
    fs::remove(path);
    if (geteuid() != 0) {
        Put("[A]\r\nK=1\r\n");
        ASSERT_EQ(chmod(path.c_str(), 0), 0);
        EXPECT_EQ(TIniFile(path).Unreadable(), "Permission denied");
        EXPECT_EQ(TIniFile(path).ReadString("A", "K", "DEF"), "DEF");
    }
}

TEST_F(IniFileTest, ValueWithLineBreakIsRefused) {
    Put("[A]\r\nK=1\r\n");
    for (const char* value : {"1\r\nPassword=x", "a\nb", "a\rb"}) {
        EXPECT_THROW(TIniFile(path).WriteString("A", "K", value), EIniWriteError);
        EXPECT_EQ(Get(), "[A]\r\nK=1\r\n");
    }
}

// Each way of making the settings file unwritable; the root user ignores
// permission bits, so those two are skipped for root.
TEST_F(IniFileTest, UnwritableFileFailsNamingItAndKeepsIt) {
    const bool root = geteuid() == 0;
    const struct {
        const char* what;
        bool needsNonRoot;
        std::function<std::string(const testsupport::TempDir&)> prepare; // gives the file's path
    } cases[] = {
        {"read-only file", true,
         [](const testsupport::TempDir& d) {
             const std::string p = d.File("ro.ini");
             std::ofstream(p) << "[A]\r\nK=1\r\n";
             chmod(p.c_str(), 0444);
             return p;
         }},
        {"read-only directory", true,
         [](const testsupport::TempDir& d) {
             fs::create_directory(d.File("locked"));
             const std::string p = d.File("locked/Option.ini");
             std::ofstream(p) << "[A]\r\nK=1\r\n";
             chmod(d.File("locked").c_str(), 0555);
             return p;
         }},
        {"missing directory", false,
         [](const testsupport::TempDir& d) { return d.File("missing/Option.ini"); }},
        {"directory in place of the file", false,
         [](const testsupport::TempDir& d) {
             fs::create_directory(d.File("Option.ini"));
             return d.File("Option.ini");
         }},
    };
    for (const auto& c : cases) {
        if (c.needsNonRoot && root)
            continue;
        SCOPED_TRACE(c.what);
        testsupport::TempDir caseDir("ini-fail");
        const std::string file = c.prepare(caseDir);
        try {
            TIniFile(file).WriteString("A", "K", "2");
            ADD_FAILURE() << "no error";
        } catch (const EIniWriteError& e) {
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        }
        if (fs::is_regular_file(file)) {
            EXPECT_EQ(TIniFile(file).ReadString("A", "K", ""), "1");
        }
        // No temporary file is left behind.
        for (const auto& e : fs::recursive_directory_iterator(caseDir.Path())) {
            EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
        }
        chmod(caseDir.File("locked").c_str(), 0755);
    }
}

} // namespace
