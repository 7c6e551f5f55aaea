#include "settings/ui/CheckPasswordFormUnit.h"

#include "ui_CheckPasswordFormUnit.h"

#include "platform/text/TextUtils.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"
#include "settings/PasswordUnit.h"
#include "settings/SysOptionUnit.h"
#include "settings/ui/ChangePasswordFormUnit.h"

TCheckPasswordForm::TCheckPasswordForm(QWidget* owner)
    : QDialog(owner), ui(std::make_unique<Ui::TCheckPasswordForm>()) {
    ui->setupUi(this);
    setFont(platform::ui::FormFont("宋体", 12));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    connect(ui->btnOK, &QPushButton::clicked, this,
            [this] { platform::ui::Guarded([this] { btnOKClick(); }); });
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    ui->edtPswd->setFocus();
}

TCheckPasswordForm::~TCheckPasswordForm() = default;

void TCheckPasswordForm::btnOKClick() {
    const std::string entry = platform::Trim(ui->edtPswd->text().toStdString());
    if (AdminPasswordSet() && PasswordMatches(entry, *SysOption->Password)) {
        accept();
        return;
    }
    platform::ui::MessageBox(this, tr("密码错误 ！").toStdString(), tr("提示").toStdString(),
                             platform::ui::TMsgIcon::Error);
    // The wrong entry stays, so the operator can correct it.
    ui->edtPswd->setFocus();
}

bool CheckAdminPassword(QWidget* owner) {
    if (SysOption && !AdminPasswordSet())
        return SetFirstAdminPassword(owner);
    TCheckPasswordForm form(owner);
    return form.exec() == QDialog::Accepted;
}

bool AdminPasswordSet() {
    return SysOption && SysOption->Password.has_value();
}
