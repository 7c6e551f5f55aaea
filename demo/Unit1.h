#pragma once

#include "InterfaceW412V8.h"

#include <QString>
#include <QWidget>

#include <exception>
#include <memory>

namespace Ui {
class TForm1;
}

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
