#pragma once

#include <memory>
#include <vector>

#include <QDialog>

class TDoorlockService;

namespace Ui {
class TDoorlockTestForm;
}

// Lets the operator drive an encoder by hand through its door-lock service:
// open, beep, close, write a guest card, read and erase. EncoderCmb chooses
// the encoder.
class TDoorlockTestForm : public QDialog {
    Q_OBJECT

public:
    // encoders: each encoder's service, the first first; none: the first's
    // bound for the windows (DoorlockService), if any.
    explicit TDoorlockTestForm(QWidget* owner = nullptr, std::vector<TDoorlockService*> encoders = {});
    ~TDoorlockTestForm() override;

private:
    void FormCreate();
    // The encoder chosen, or none.
    TDoorlockService* Encoder() const;
    void OpenPortBtnClick();
    void beepBtnClick();
    void ClosePortBtnClick();
    void WriteCardBtnClick();
    void ReadCardBtnClick();
    void EraseCardBtnClick();

    std::unique_ptr<Ui::TDoorlockTestForm> ui;
    std::vector<TDoorlockService*> encoders;
};

// Creates the test dialog over encoders, shows it modally over owner and
// releases it.
void ShowDoorlockTestDialog(QWidget* owner, std::vector<TDoorlockService*> encoders = {});
