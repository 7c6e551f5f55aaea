#pragma once

#include "InterfaceW412V8.h"

#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <exception>
#include <memory>

namespace Ui {
class TForm1;
}

// Shows one modal message box with an OK button. Every box of the window goes
// through this pointer so that tests can see the box instead of blocking on it.
using TMessageBoxProc = void (*)(QWidget* parent, const QString& text, const QString& caption,
                                 QMessageBox::Icon icon);
extern TMessageBoxProc MessageBoxProc;

void ModalMessageBox(QWidget* parent, const QString& text, const QString& caption, QMessageBox::Icon icon);

// The default handler for an error that escapes a handler of the user
// interface: its message, ended with a period, under the application's title
// with an error icon. The window stays open.
void ShowException(QWidget* parent, const std::exception& error);

// The card demo window: loads and unloads the encoder driver, reads, writes
// and clears a card.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The buttons' click handlers; errors propagate to the caller.
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();

private:
    void FormCreate();

    // Runs a click handler, showing any error it raises as the default handler does.
    void Guarded(void (TForm1::*handler)());
    void ShowInfo(const QString& text);
    void ShowError(const QString& text);
    void ShowLibraryError();

    std::unique_ptr<Ui::TForm1> ui;
    TDriverHandle DriverHandle = 0;
};
