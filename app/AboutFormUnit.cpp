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
        setWindowTitle(QString::fromUtf8("关于 ") + QString::fromUtf8(title));
        ui->lblAppTitle->setText(QString::fromUtf8(title));
    }
    ui->lblVersion->setText(QString::fromUtf8("版本 1.0.0.0"));
    ui->lblCopyright->setText(QString::fromUtf8("版权所有 (C) 2026 Strevan 开发组"));
    ui->lblCompany->setText(QString::fromUtf8("Strevan 开发组"));
}

void ShowAboutDialog() {
    TAboutForm form;
    form.exec();
}
