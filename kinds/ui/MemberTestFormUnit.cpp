#include "kinds/ui/MemberTestFormUnit.h"

#include <string>

#include "kinds/BaseMemberUnit.h"
#include "ui_MemberTestFormUnit.h"

namespace {

const char* const SampleCardNo = "88888888";
const char* const SamplePrintText = "\r\n当前消费:100\r\n卡内余额:300";

} // namespace

TMemberTestForm::TMemberTestForm(TGuardedMember& member, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TMemberTestForm>()), member_(member) {
    ui->setupUi(this);
    setFixedSize(441, 311);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    connect(ui->OpenPortBtn, &QPushButton::clicked, this, &TMemberTestForm::OpenPortBtnClick);
    connect(ui->beepBtn, &QPushButton::clicked, this, &TMemberTestForm::beepBtnClick);
    connect(ui->ClosePortBtn, &QPushButton::clicked, this, &TMemberTestForm::ClosePortBtnClick);
    connect(ui->ReadCardBtn, &QPushButton::clicked, this, &TMemberTestForm::ReadCardBtnClick);
    connect(ui->WriteCardBtn, &QPushButton::clicked, this, &TMemberTestForm::WriteCardBtnClick);
    connect(ui->PrintCardBtn, &QPushButton::clicked, this, &TMemberTestForm::PrintCardBtnClick);
}

TMemberTestForm::~TMemberTestForm() = default;

int TMemberTestForm::Channel() const {
    // The box's text decides, as the operator may type it; the hotel card's
    // name is the one shown in the windows' language.
    return ui->ChannelCmb->currentText() == tr("酒店会员卡") ? HotelMemberChannel : AllianceChannel;
}

// Every call goes through the device's service, as a request's does.

void TMemberTestForm::OpenPortBtnClick() {
    member_.OpenPort();
}

void TMemberTestForm::beepBtnClick() {
    member_.Beep();
}

void TMemberTestForm::ClosePortBtnClick() {
    member_.ClosePort();
}

void TMemberTestForm::ReadCardBtnClick() {
    const int channel = Channel();
    std::string cardNo, password, expireDate, guestName, score;
    member_.ReadMemberCard(false, cardNo, password, expireDate, guestName, score, channel);
    // Shown whatever the result: the device's own view of the card.
    ui->CardNoEdit->setText(QString::fromStdString(cardNo));
    ui->PasswordEdit->setText(QString::fromStdString(password));
}

void TMemberTestForm::WriteCardBtnClick() {
    const int channel = Channel();
    const std::string cardNo = ui->CardNoEdit->text().toStdString();
    member_.WriteMemberCard(cardNo, "", "", "", channel);
}

void TMemberTestForm::PrintCardBtnClick() {
    member_.PrintMemberCard(SampleCardNo, SamplePrintText);
}

void ShowMemberTestDialog(QWidget* parent, TGuardedMember& member) {
    TMemberTestForm form(member, parent);
    form.exec();
}
