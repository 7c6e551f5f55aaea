#include "app/AboutFormUnit.h"

#include "ui_AboutFormUnit.h"

#include "settings/InterfaceStateUnit.h"
#include "app/MainFormUnit.h"
#include "platform/ui/Application.h"

TAboutForm::TAboutForm(QWidget* owner) : QDialog(owner), ui(std::make_unique<Ui::TAboutForm>()) {
    ui->setupUi(this);
    setFont(platform::ui::FormFont("宋体", 12));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    connect(ui->btnOK, &QPushButton::clicked, this, &QDialog::accept);
    FormCreate();
}

TAboutForm::~TAboutForm() = default;

void TAboutForm::FormCreate() {
    const char* title = InterfaceTitle(InterfaceKind);
    if (title) {
        setWindowTitle(tr("关于 %1").arg(KindText(title)));
        ui->lblAppTitle->setText(KindText(title));
    }
    ui->lblVersion->setText(tr("版本 %1").arg(QStringLiteral("1.0.0.0")));
    ui->lblCopyright->setText(tr("版权所有 (C) 2026 Strevan 开发组"));
    ui->lblCompany->setText(tr("Strevan 开发组"));
}

void ShowAboutDialog() {
    TAboutForm form;
    form.exec();
}
