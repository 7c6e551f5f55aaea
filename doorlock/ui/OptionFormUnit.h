#pragma once

#include <memory>
#include <vector>

#include <QDialog>
#include <QString>

#include "doorlock/SerialPortsUnit.h"

namespace Ui {
class TOptionForm;
}

// Edits the lock settings: the encoders (at most nine; the first always
// there), each one's name, listening port, serial port and card sector.
// They take effect at the next start, or the next time an encoder is
// opened.
class TOptionForm : public QDialog {
    Q_OBJECT

public:
    // The port list offers the serial devices found under roots.
    explicit TOptionForm(QWidget* owner = nullptr, const TSerialDeviceRoots& roots = {});
    ~TOptionForm() override;

private:
    // One encoder as the boxes show it, taken only by OK.
    struct TEncoderEntry {
        int Number;
        QString Name;
        QString PortNo;
        QString PortName;
        QString Sector;
    };

    void FormCreate(const TSerialDeviceRoots& roots);
    // The boxes into the entry shown, and an entry into the boxes.
    void KeepEncoder();
    void ShowEncoder(int index);
    void SelectPort(const QString& portName);
    void EncoderCmbChange(int index);
    void NameEditChange(const QString& name);
    void AddEncoderBtnClick();
    void RemoveEncoderBtnClick();
    void OKBtnClick();

    std::unique_ptr<Ui::TOptionForm> ui;
    std::vector<TEncoderEntry> entries;
    int shown = -1;
};

// Creates the lock settings dialog without an owner, shows it modally and
// releases it. The driver's ShowOptionDialog runs this.
void ShowLockOptionDialog();
