#pragma once

#include <memory>

#include <QDialog>

#include "doorlock/SerialPortsUnit.h"

namespace Ui {
class TOptionForm;
}

// Edits the lock settings (the encoder's port and card sector); they take
// effect the next time the encoder is opened.
class TOptionForm : public QDialog {
    Q_OBJECT

public:
    // The port list offers the serial devices found under roots.
    explicit TOptionForm(QWidget* owner = nullptr, const TSerialDeviceRoots& roots = {});
    ~TOptionForm() override;

private:
    void FormCreate(const TSerialDeviceRoots& roots);
    void OKBtnClick();

    std::unique_ptr<Ui::TOptionForm> ui;
};

// Creates the lock settings dialog without an owner, shows it modally and
// releases it. The driver's ShowOptionDialog runs this.
void ShowLockOptionDialog();
