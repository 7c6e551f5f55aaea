#include "platform/ui/Application.h"

#include <string>

#include <QFont>
#include <QString>
#include <QStringList>

#include "platform/ui/MessageBox.h"

namespace platform::ui {

void ShowUnhandledError(const std::exception& error) {
    try {
        std::string text = error.what();
        const auto* application = dynamic_cast<const TApplication*>(QCoreApplication::instance());
        // Any last character up to '.' (a period, a blank, a control) counts as an end.
        if (application && application->ErrorText() == TErrorText::EndWithPeriod && !text.empty() &&
            static_cast<unsigned char>(text.back()) > '.')
            text += '.';
        MessageBox(nullptr, text, QGuiApplication::applicationDisplayName().toStdString(), TMsgIcon::Error);
    } catch (...) {
        // Nothing sensible is left to report it with.
    }
}

TApplication::TApplication(int& argc, char** argv, TErrorText errorText)
    : QApplication(argc, argv), errorText_(errorText) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowUnhandledError(error);
        return false;
    }
}

void SetUpFonts() {
    // Chinese families first: the designs' fonts carry Chinese captions.
    const QStringList cjk{"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Noto Serif CJK SC", "AR PL UMing CN"};
    QFont::insertSubstitutions(QString::fromUtf8("宋体"), cjk);
    QFont::insertSubstitutions("SimSun", cjk);
    QFont::insertSubstitutions("MS Sans Serif", cjk);
}

QFont FormFont(const char* family, int pixelHeight) {
    QFont font(QString::fromUtf8(family));
    font.setPixelSize(pixelHeight);
    return font;
}

} // namespace platform::ui
