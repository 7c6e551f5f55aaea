#include "doorlock/ui/OptionFormUnit.h"

#include "ui_OptionFormUnit.h"

#include "doorlock/OptionUnit.h"
#include "platform/text/TextUtils.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"

TOptionForm::TOptionForm(QWidget* owner) : QDialog(owner), ui(std::make_unique<Ui::TOptionForm>()) {
    ui->setupUi(this);
    setFont(platform::ui::FormFont("宋体", 12));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    connect(ui->OKBtn, &QPushButton::clicked, this, [this] {
        platform::ui::Guarded([this] { OKBtnClick(); });
        // OK ends the dialog with OK, also after an error.
        accept();
    });
    connect(ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    FormCreate();
}

TOptionForm::~TOptionForm() = default;

void TOptionForm::FormCreate() {
    if (!Option)
        return;
    int selected = -1;
    for (int i = 0; i < ui->PortNameCmb->count(); ++i) {
        if (platform::SameText(ui->PortNameCmb->itemText(i).toStdString(), Option->PortName)) {
            selected = i;
            break;
        }
    }
    ui->PortNameCmb->setCurrentIndex(selected);
    if (selected < 0)
        ui->PortNameCmb->setEditText(QString());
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
    platform::ui::MessageBox(this, "请重新启动程序,以启用设置的参数！", "提示",
                             platform::ui::TMsgIcon::Information);
}

void ShowLockOptionDialog() {
    TOptionForm form;
    form.exec();
}
