#include "kinds/ui/HandTestFormUnit.h"

#include <string>

#include "kinds/BaseHandUnit.h"
#include "platform/datetime/DateTime.h"
#include "ui_HandTestFormUnit.h"

THandTestForm::THandTestForm(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::THandTestForm>()) {
    ui->setupUi(this);
    setFixedSize(599, 394);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    const platform::TDateTime now = platform::Now();
    ui->CheckInDateTimeTxt->setText(
        QString::fromStdString(platform::FormatDateTimeText(platform::IncMinutes(now, -60))));
    ui->CheckOutDateTimeTxt->setText(
        QString::fromStdString(platform::FormatDateTimeText(platform::IncMinutes(now, 2 * 1440))));

    connect(ui->OpenPortBtn, &QPushButton::clicked, this, &THandTestForm::OpenPortBtnClick);
    connect(ui->beepBtn, &QPushButton::clicked, this, &THandTestForm::beepBtnClick);
    connect(ui->ClosePortBtn, &QPushButton::clicked, this, &THandTestForm::ClosePortBtnClick);
    connect(ui->WriteCardBtn, &QPushButton::clicked, this, &THandTestForm::WriteCardBtnClick);
    connect(ui->ReadCardBtn, &QPushButton::clicked, this, &THandTestForm::ReadCardBtnClick);
    connect(ui->EraseCardBtn, &QPushButton::clicked, this, &THandTestForm::EraseCardBtnClick);
}

THandTestForm::~THandTestForm() = default;

// Each button does nothing while start-up has bound no hand-tag service.

void THandTestForm::OpenPortBtnClick() {
    if (GuardedHandDevice)
        GuardedHandDevice->OpenPort();
}

void THandTestForm::beepBtnClick() {
    if (GuardedHandDevice)
        GuardedHandDevice->Beep();
}

void THandTestForm::ClosePortBtnClick() {
    if (GuardedHandDevice)
        GuardedHandDevice->ClosePort();
}

void THandTestForm::WriteCardBtnClick() {
    if (!GuardedHandDevice)
        return;
    std::string handNo;
    GuardedHandDevice->IssueHand(handNo);
}

void THandTestForm::ReadCardBtnClick() {
    if (!GuardedHandDevice)
        return;
    std::string handNo;
    GuardedHandDevice->ReadHand(handNo);
    ui->HandNoTxt->setText(QString::fromStdString(handNo));
}

void THandTestForm::EraseCardBtnClick() {
    if (!GuardedHandDevice)
        return;
    std::string handNo;
    GuardedHandDevice->EraseHand(handNo);
}

void ShowHandTestDialog(QWidget* parent) {
    THandTestForm form(parent);
    form.exec();
}
