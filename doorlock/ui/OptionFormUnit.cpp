#include "doorlock/ui/OptionFormUnit.h"

#include <QAbstractItemView>

#include "ui_OptionFormUnit.h"

#include "doorlock/OptionUnit.h"
#include "platform/text/TextUtils.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"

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
    FormCreate(roots);
}

TOptionForm::~TOptionForm() = default;

void TOptionForm::FormCreate(const TSerialDeviceRoots& roots) {
    // COM1 to COM9 come with the design; the machine's own ports follow.
    ui->PortNameCmb->clear();
    for (const std::string& port : SerialPortNames(roots))
        ui->PortNameCmb->addItem(QString::fromStdString(port));
    // Paths under /dev/serial/by-id are long: the list opens wide enough.
    QAbstractItemView* list = ui->PortNameCmb->view();
    list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth() + 8);
    if (!Option)
        return;
    int selected = -1;
    for (int i = 0; i < ui->PortNameCmb->count(); ++i) {
        const std::string item = ui->PortNameCmb->itemText(i).toStdString();
        // Device paths are told apart by case; COM names are not.
        const bool same =
            item.starts_with('/') ? item == Option->PortName : platform::SameText(item, Option->PortName);
        if (same) {
            selected = i;
            break;
        }
    }
    ui->PortNameCmb->setCurrentIndex(selected);
    // A stored port in neither list stays in the box, so OK keeps it.
    if (selected < 0)
        ui->PortNameCmb->setEditText(QString::fromStdString(Option->PortName));
    ui->edtSector->setText(QString::number(Option->Sector));
}

void TOptionForm::OKBtnClick() {
    if (!Option)
        return;
    // The sector is converted first, so a bad one changes nothing at all.
    const int32_t sector = platform::StrToInt(ui->edtSector->text().toStdString());
    Option->PortName = ui->PortNameCmb->currentText().toStdString();
    Option->Sector = sector;
    Option->Save();
    platform::ui::MessageBox(this, tr("请重新启动程序,以启用设置的参数！").toStdString(),
                             tr("提示").toStdString(), platform::ui::TMsgIcon::Information);
}

void ShowLockOptionDialog() {
    TOptionForm form;
    form.exec();
}
