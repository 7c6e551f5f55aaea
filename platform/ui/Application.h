#pragma once

#include <exception>
#include <utility>

#include <QApplication>

namespace platform::ui {

// How the default error handler shows an error's text: as it is, or ended
// with a period (Tolvik's way).
enum class TErrorText { AsIs, EndWithPeriod };

// The default handler for errors of the user interface: shows what() in an
// error box captioned with the application's title, in the application
// object's style. The window stays open.
void ShowUnhandledError(const std::exception& error);

// Runs an event handler's body; an error escaping it is shown by the default
// handler. Errors must not unwind through Qt's own frames, so every handler
// of ours runs its body through this.
template <class Body> void Guarded(Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& error) {
        ShowUnhandledError(error);
    }
}

// The program's application object: the last-chance handler for an error
// that still reaches the event dispatch.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv, TErrorText errorText = TErrorText::AsIs);

    bool notify(QObject* receiver, QEvent* event) override;

    TErrorText ErrorText() const { return errorText_; }

private:
    TErrorText errorText_;
};

// Maps the form fonts of the designs ("宋体", "MS Sans Serif") to installed
// families that carry Chinese glyphs.
void SetUpFonts();

// A form font of the design: family and height in pixels.
QFont FormFont(const char* family, int pixelHeight);

} // namespace platform::ui
