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

void THandTestForm::OpenPortBtnClick() {
    GuardedHandDevice.OpenPort();
}

void THandTestForm::beepBtnClick() {
    GuardedHandDevice.Beep();
}

void THandTestForm::ClosePortBtnClick() {
    GuardedHandDevice.ClosePort();
}

void THandTestForm::WriteCardBtnClick() {
    std::string handNo;
    GuardedHandDevice.IssueHand(handNo);
}

void THandTestForm::ReadCardBtnClick() {
    std::string handNo;
    GuardedHandDevice.ReadHand(handNo);
    ui->HandNoTxt->setText(QString::fromStdString(handNo));
}

void THandTestForm::EraseCardBtnClick() {
    std::string handNo;
    GuardedHandDevice.EraseHand(handNo);
}

void ShowHandTestDialog(QWidget* parent) {
    THandTestForm form(parent);
    form.exec();
}
