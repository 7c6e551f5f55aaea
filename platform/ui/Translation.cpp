#include "platform/ui/Translation.h"

#include <QCoreApplication>
#include <QTranslator>

#include "platform/text/TextUtils.h"

namespace platform::ui {

namespace {

// The application owns the translator; its name finds it again.
const char* const TranslatorName = "platform-ui-language";

void RemoveTranslator() {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    for (QTranslator* translator : application->findChildren<QTranslator*>(TranslatorName)) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

} // namespace

std::optional<TLanguage> LanguageOf(std::string_view value) {
    const std::string text = platform::Trim(value);
    if (text.empty() || platform::SameText(text, "zh"))
        return TLanguage::Chinese;
    if (platform::SameText(text, "en"))
        return TLanguage::English;
    return std::nullopt;
}

bool SetLanguage(TLanguage language, const QString& catalogue) {
    RemoveTranslator();
    if (language == TLanguage::Chinese)
        return true;
    auto* translator = new QTranslator(QCoreApplication::instance());
    translator->setObjectName(TranslatorName);
    if (!translator->load(QStringLiteral(":/i18n/%1_en.qm").arg(catalogue))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

} // namespace platform::ui
