#pragma once

#include <memory>

#include <QDialog>

namespace Ui {
class TDoorlockTestForm;
}

// Lets the operator drive the encoder by hand through the active door-lock
// driver: open, beep, close, write a guest card, read and erase.
class TDoorlockTestForm : public QDialog {
    Q_OBJECT

public:
    explicit TDoorlockTestForm(QWidget* owner = nullptr);
    ~TDoorlockTestForm() override;

private:
    void FormCreate();
    void OpenPortBtnClick();
    void beepBtnClick();
    void ClosePortBtnClick();
    void WriteCardBtnClick();
    void ReadCardBtnClick();
    void EraseCardBtnClick();

    std::unique_ptr<Ui::TDoorlockTestForm> ui;
};

// Creates the test dialog, shows it modally over owner and releases it.
void ShowDoorlockTestDialog(QWidget* owner);
