#pragma once

#include <memory>

#include <QDialog>

#include "settings/LogSinkUnit.h"

class TDoorlockService;

namespace Ui {
class TDoorlockTestForm;
}

// Lets the operator drive the encoder by hand through its door-lock service,
// as the requests do: open, beep, close, write a guest card, read and erase.
// The operations' lines go to log.
class TDoorlockTestForm : public QDialog {
    Q_OBJECT

public:
    TDoorlockTestForm(TDoorlockService& service, TLogSink log, QWidget* owner = nullptr);
    ~TDoorlockTestForm() override;

private:
    void FormCreate();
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
    TDoorlockService& service_;
    const TLogSink log_;
};

// Creates the test dialog, shows it modally over owner and releases it.
void ShowDoorlockTestDialog(QWidget* owner, TDoorlockService& service, TLogSink log);
