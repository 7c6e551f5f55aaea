#include "kinds/ui/HandTestFormUnit.h"

#include <string>

#include "kinds/BaseHandUnit.h"
#include "platform/datetime/DateTime.h"
#include "ui_HandTestFormUnit.h"

THandTestForm::THandTestForm(TGuardedHand& hand, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::THandTestForm>()), hand_(hand) {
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

// Every call goes through the device's service, as a request's does.

void THandTestForm::OpenPortBtnClick() {
    hand_.OpenPort();
}

void THandTestForm::beepBtnClick() {
    hand_.Beep();
}

void THandTestForm::ClosePortBtnClick() {
    hand_.ClosePort();
}

void THandTestForm::WriteCardBtnClick() {
    std::string handNo;
    hand_.IssueHand(handNo);
}

void THandTestForm::ReadCardBtnClick() {
    std::string handNo;
    hand_.ReadHand(handNo);
    ui->HandNoTxt->setText(QString::fromStdString(handNo));
}

void THandTestForm::EraseCardBtnClick() {
    std::string handNo;
    hand_.EraseHand(handNo);
}

void ShowHandTestDialog(QWidget* parent, TGuardedHand& hand) {
    THandTestForm form(hand, parent);
    form.exec();
}
