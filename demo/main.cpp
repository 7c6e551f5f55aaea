// Tolvik: the card demo window over the encoder library.
#include "Unit1.h"

#include <QApplication>
#include <QFont>

#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "BuildConfig.h"
#include "platform/ini/IniFile.h"
#include "platform/ui/Application.h"
#include "platform/ui/Translation.h"

namespace {

// The windows' language: [SysOption] Language of the Option.ini in Strevan's
// data directory without --data-dir (the build's, else the one beside the
// program); Chinese without one or for a value it does not know.
platform::ui::TLanguage LanguageSetting() {
    std::filesystem::path dir = buildconfig::DataDirectory;
    if (dir.empty()) {
        std::error_code error;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error)
            return platform::ui::TLanguage::Chinese;
        dir = exe.parent_path();
    }
    const platform::TIniFile ini((dir / "Option.ini").string());
    // A settings file that is none is said so; the window speaks Chinese.
    if (const std::string why = ini.Unreadable(); !why.empty())
        std::cerr << "tolvik: the settings file " << ini.FileName() << " cannot be read: " << why
                  << "; every setting takes its default.\n";
    return platform::ui::LanguageOf(ini.ReadString("SysOption", "Language", ""))
        .value_or(platform::ui::TLanguage::Chinese);
}

} // namespace

int main(int argc, char* argv[]) {
    // Answered before the application object, so no display is needed.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::cout << "Usage: tolvik [Qt options]\n"
                         "       tolvik --help | --version\n"
                         "The card demo window: load the encoder library on a serial port, read,\n"
                         "write and erase guest cards.\n";
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "tolvik " << buildconfig::Version << '\n';
            return 0;
        }
    }
    // An error that escapes a handler is shown ended with a period, and the
    // program carries on.
    platform::ui::TApplication app(argc, argv, platform::ui::TErrorText::EndWithPeriod);
    // The captions are Chinese; make sure a font with those glyphs is in the fallback list.
    QFont font = QApplication::font();
    font.setFamilies({font.family(), QStringLiteral("WenQuanYi Micro Hei")});
    QApplication::setFont(font);

    platform::ui::SetLanguage(LanguageSetting(), QStringLiteral("tolvik"));

    TForm1 form;
    form.show();
    return app.exec();
}
