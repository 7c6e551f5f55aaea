#include "doorlock/ui/OptionFormUnit.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QSignalBlocker>

#include "ui_OptionFormUnit.h"

#include "doorlock/OptionUnit.h"
#include "platform/text/TextUtils.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"
#include "settings/SysOptionUnit.h"

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string S(const QString& text) {
    return text.toStdString();
}

} // namespace

TOptionForm::TOptionForm(QWidget* owner, const TSerialDeviceRoots& roots)
    : QDialog(owner), ui(std::make_unique<Ui::TOptionForm>()) {
    ui->setupUi(this);
    setFont(platform::ui::FormFont("宋体", 12));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    connect(ui->OKBtn, &QPushButton::clicked, this, [this] {
        platform::ui::Guarded([this] { OKBtnClick(); });
        // OK ends the dialog with OK, also after an error.
        accept();
    });
    connect(ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->EncoderCmb, &QComboBox::currentIndexChanged, this,
            [this](int index) { EncoderCmbChange(index); });
    connect(ui->NameEdit, &QLineEdit::textChanged, this,
            [this](const QString& name) { NameEditChange(name); });
    connect(ui->AddEncoderBtn, &QPushButton::clicked, this, [this] { AddEncoderBtnClick(); });
    connect(ui->RemoveEncoderBtn, &QPushButton::clicked, this, [this] { RemoveEncoderBtnClick(); });
    FormCreate(roots);
}

TOptionForm::~TOptionForm() = default;

void TOptionForm::FormCreate(const TSerialDeviceRoots& roots) {
    // COM1 to COM9 come with the design; the machine's own ports follow.
    ui->PortNameCmb->clear();
    for (const std::string& port : SerialPortNames(roots))
        ui->PortNameCmb->addItem(Q(port));
    // Paths under /dev/serial/by-id are long: the list opens wide enough.
    QAbstractItemView* list = ui->PortNameCmb->view();
    list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth() + 8);
    if (!Option)
        return;
    // The first encoder listens on the system settings' port, which this
    // dialog does not change.
    const int32_t firstPort = SysOption ? SysOption->DoorlockPortNo : 8886;
    entries.push_back(TEncoderEntry{1, Q(Option->Name), QString::number(firstPort), Q(Option->PortName),
                                    QString::number(Option->Sector)});
    for (const TEncoderOption& encoder : Option->Encoders)
        entries.push_back(TEncoderEntry{encoder.Number, Q(encoder.Name), QString::number(encoder.PortNo),
                                        Q(encoder.PortName), QString::number(encoder.Sector)});
    for (const TEncoderEntry& entry : entries)
        ui->EncoderCmb->addItem(entry.Name);
    ShowEncoder(0);
}

void TOptionForm::SelectPort(const QString& portName) {
    const std::string wanted = S(portName);
    int selected = -1;
    for (int i = 0; i < ui->PortNameCmb->count(); ++i) {
        const std::string item = S(ui->PortNameCmb->itemText(i));
        // Device paths are told apart by case; COM names are not.
        const bool same = item.starts_with('/') ? item == wanted : platform::SameText(item, wanted);
        if (same) {
            selected = i;
            break;
        }
    }
    ui->PortNameCmb->setCurrentIndex(selected);
    // A stored port in neither list stays in the box, so OK keeps it.
    if (selected < 0)
        ui->PortNameCmb->setEditText(portName);
}

void TOptionForm::KeepEncoder() {
    if (shown < 0)
        return;
    TEncoderEntry& entry = entries[static_cast<std::size_t>(shown)];
    entry.Name = ui->NameEdit->text();
    if (entry.Number != 1)
        entry.PortNo = ui->PortNoEdit->text();
    entry.PortName = ui->PortNameCmb->currentText();
    entry.Sector = ui->edtSector->text();
}

void TOptionForm::ShowEncoder(int index) {
    shown = index;
    const TEncoderEntry& entry = entries[static_cast<std::size_t>(index)];
    {
        const QSignalBlocker quiet(ui->EncoderCmb);
        ui->EncoderCmb->setCurrentIndex(index);
    }
    ui->NameEdit->setText(entry.Name);
    ui->PortNoEdit->setText(entry.PortNo);
    ui->PortNoEdit->setEnabled(entry.Number != 1);
    SelectPort(entry.PortName);
    ui->edtSector->setText(entry.Sector);
    ui->AddEncoderBtn->setEnabled(static_cast<int>(entries.size()) < TOption::MaxEncoders);
    ui->RemoveEncoderBtn->setEnabled(entry.Number != 1);
}

void TOptionForm::EncoderCmbChange(int index) {
    if (index < 0 || index == shown)
        return;
    KeepEncoder();
    ShowEncoder(index);
}

void TOptionForm::NameEditChange(const QString& name) {
    if (shown >= 0)
        ui->EncoderCmb->setItemText(shown, name);
}

void TOptionForm::AddEncoderBtnClick() {
    if (entries.empty() || static_cast<int>(entries.size()) >= TOption::MaxEncoders)
        return;
    KeepEncoder();
    // The lowest number free, on the port after the highest one taken.
    int number = 2;
    while (std::any_of(entries.begin(), entries.end(),
                       [number](const TEncoderEntry& e) { return e.Number == number; }))
        ++number;
    int32_t port = 0;
    for (const TEncoderEntry& entry : entries)
        port = std::max(port, platform::StrToIntDef(S(entry.PortNo), 0));
    const QString own = QString::number(number);
    const auto at = std::find_if(entries.begin(), entries.end(),
                                 [number](const TEncoderEntry& e) { return e.Number > number; });
    const int index = static_cast<int>(at - entries.begin());
    entries.insert(at, TEncoderEntry{number, own, QString::number(port + 1), QStringLiteral("COM") + own,
                                     QStringLiteral("0")});
    {
        const QSignalBlocker quiet(ui->EncoderCmb);
        ui->EncoderCmb->insertItem(index, own);
    }
    ShowEncoder(index);
}

void TOptionForm::RemoveEncoderBtnClick() {
    if (shown <= 0)
        return;
    const int index = shown;
    entries.erase(entries.begin() + index);
    shown = -1;
    {
        const QSignalBlocker quiet(ui->EncoderCmb);
        ui->EncoderCmb->removeItem(index);
    }
    ShowEncoder(index - 1);
}

void TOptionForm::OKBtnClick() {
    if (!Option)
        return;
    KeepEncoder();
    // Every number is converted first, so a bad one changes nothing at all.
    int32_t firstSector = 0;
    std::vector<TEncoderOption> further;
    for (const TEncoderEntry& entry : entries) {
        const int32_t sector = platform::StrToInt(S(entry.Sector));
        const std::string name = entry.Name.isEmpty() ? std::to_string(entry.Number) : S(entry.Name);
        if (entry.Number == 1) {
            firstSector = sector;
            continue;
        }
        further.push_back(TEncoderOption{entry.Number, name, platform::StrToInt(S(entry.PortNo)),
                                         S(entry.PortName), sector});
    }
    const TEncoderEntry& first = entries.front();
    Option->Name = first.Name.isEmpty() ? std::string(TOption::FirstName) : S(first.Name);
    Option->PortName = S(first.PortName);
    Option->Sector = firstSector;
    Option->Encoders = std::move(further);
    Option->Save();
    platform::ui::MessageBox(this, tr("请重新启动程序,以启用设置的参数！").toStdString(),
                             tr("提示").toStdString(), platform::ui::TMsgIcon::Information);
}

void ShowLockOptionDialog() {
    TOptionForm form;
    form.exec();
}
