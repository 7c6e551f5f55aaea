#include "settings/ui/ChangePasswordFormUnit.h"

#include <exception>
#include <stdexcept>

#include "ui_ChangePasswordFormUnit.h"

#include "platform/text/TextUtils.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"
#include "settings/PasswordUnit.h"
#include "settings/SysOptionUnit.h"

using platform::ui::MessageBox;
using platform::ui::TMsgIcon;

TChangePasswordForm::TChangePasswordForm(QWidget* owner)
    : QDialog(owner), ui(std::make_unique<Ui::TChangePasswordForm>()) {
    ui->setupUi(this);
    setFont(platform::ui::FormFont("宋体", 12));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    connect(ui->btnOK, &QPushButton::clicked, this,
            [this] { platform::ui::Guarded([this] { btnOKClick(); }); });
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    ui->edtPswd->setFocus();
}

TChangePasswordForm::~TChangePasswordForm() = default;

void TChangePasswordForm::btnOKClick() {
    const std::string password = platform::Trim(ui->edtPswd->text().toStdString());
    const std::string confirmation = platform::Trim(ui->edtConfirmPswd->text().toStdString());
    if (password != confirmation) {
        MessageBox(this, tr("您两次输入的密码不一致，请重新输入！").toStdString(), tr("提示").toStdString(),
                   TMsgIcon::Error);
        return;
    }
    if (!SysOption)
        throw std::runtime_error("系统设置未加载");
    try {
        // Only the digest is ever kept; it applies at once, saved or not.
        SysOption->Password = MakePasswordDigest(password);
        SysOption->Save();
    } catch (const std::exception& error) {
        MessageBox(this, error.what(), tr("提示").toStdString(), TMsgIcon::Error);
        return;
    }
    MessageBox(this, tr("管理员密码更改成功！").toStdString(), tr("提示").toStdString(),
               TMsgIcon::Information);
    accept();
}

void ChangeAdminPassword(QWidget* owner) {
    TChangePasswordForm form(owner);
    form.exec();
}

bool SetFirstAdminPassword(QWidget* owner) {
    TChangePasswordForm form(owner);
    form.setWindowTitle(TChangePasswordForm::tr("设置管理员密码"));
    return form.exec() == QDialog::Accepted;
}
