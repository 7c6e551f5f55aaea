#include "app/AboutFormUnit.h"

#include "ui_AboutFormUnit.h"

#include "BuildConfig.h"
#include "app/InterfaceKindActionsUnit.h"
#include "platform/ui/Application.h"
#include "server/InterfaceKindsUnit.h"

TAboutForm::TAboutForm(QWidget* owner) : QDialog(owner), ui(std::make_unique<Ui::TAboutForm>()) {
    ui->setupUi(this);
    setFont(platform::ui::FormFont("宋体", 12));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    connect(ui->btnOK, &QPushButton::clicked, this, &QDialog::accept);
    FormCreate();
}

TAboutForm::~TAboutForm() = default;

void TAboutForm::FormCreate() {
    if (const TInterfaceKindInfo* kind = FindInterfaceKind(InterfaceKind)) {
        setWindowTitle(KindText(kind->AboutTitle));
        ui->lblAppTitle->setText(KindText(kind->Title));
    }
    ui->lblVersion->setText(tr("版本 %1").arg(QString::fromUtf8(buildconfig::FourPartVersion)));
    ui->lblCopyright->setText(tr("版权所有 (C) 2026 Strevan 开发组"));
    ui->lblCompany->setText(tr("Strevan 开发组"));
}

void ShowAboutDialog() {
    TAboutForm form;
    form.exec();
}
