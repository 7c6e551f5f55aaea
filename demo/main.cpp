// Tolvik: the card demo window over the encoder library.
#include "Unit1.h"

#include <QApplication>
#include <QFont>

#include <exception>

namespace {

// Last resort for an error that escapes an event handler: shown as the
// default handler shows it, and the program carries on.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& error) {
            ShowException(activeWindow(), error);
            return false;
        }
    }
};

} // namespace

int main(int argc, char* argv[]) {
    TApplication app(argc, argv);
    // The captions are Chinese; make sure a font with those glyphs is in the fallback list.
    QFont font = QApplication::font();
    font.setFamilies({font.family(), QStringLiteral("WenQuanYi Micro Hei")});
    QApplication::setFont(font);

    TForm1 form;
    form.show();
    return app.exec();
}
