#pragma once

#include <memory>
#include <vector>

#include <QDialog>

#include "settings/LogSinkUnit.h"

class TDoorlockService;

namespace Ui {
class TDoorlockTestForm;
}

// Lets the operator drive an encoder by hand through its door-lock service,
// as the requests do: open, beep, close, write a guest card, read and erase.
// EncoderCmb chooses the encoder. The operations' lines go to log, a further
// encoder's beginning with its name, as its listener writes them.
class TDoorlockTestForm : public QDialog {
    Q_OBJECT

public:
    TDoorlockTestForm(TDoorlockService& service, TLogSink log, QWidget* owner = nullptr);
    // encoders: each encoder's service, the first first; at least one.
    TDoorlockTestForm(std::vector<TDoorlockService*> encoders, TLogSink log, QWidget* owner = nullptr);
    ~TDoorlockTestForm() override;

private:
    void FormCreate();
    TDoorlockService& Encoder() const;
    void OpenPortBtnClick();
    void beepBtnClick();
    void ClosePortBtnClick();
    void WriteCardBtnClick();
    void ReadCardBtnClick();
    void EraseCardBtnClick();

    // Runs one operation of the service and writes its lines, also when it
    // throws.
    template <class TOperation> void Run(TOperation operation);

    std::unique_ptr<Ui::TDoorlockTestForm> ui;
    const std::vector<TDoorlockService*> encoders_;
    const TLogSink log_;
};

// Creates the test dialog over encoders (the first first, at least one),
// shows it modally over owner and releases it.
void ShowDoorlockTestDialog(QWidget* owner, std::vector<TDoorlockService*> encoders, TLogSink log);
