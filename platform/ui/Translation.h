#pragma once

#include <optional>
#include <string_view>

#include <QString>

namespace platform::ui {

// The languages of the windows: Chinese, the texts as the forms are written,
// and English from the program's embedded translation.
enum class TLanguage { Chinese, English };

// The language a settings value names: empty or "zh" Chinese, "en" English,
// letter case and blanks around it ignored; nothing for any other value.
std::optional<TLanguage> LanguageOf(std::string_view value);

// Makes every window created from now on speak language: English loads the
// catalogue ":/i18n/<catalogue>_en.qm" into the application; Chinese removes
// a catalogue loaded before. Returns false when the catalogue is missing
// (the windows stay Chinese). Main thread only, after the application object.
bool SetLanguage(TLanguage language, const QString& catalogue);

} // namespace platform::ui
