#include "Unit1.h"

#include "ConvertUnit.h"
#include "ScanfUnit.h"
#include "ui_Unit1.h"

#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"

#include <cstring>
#include <string>

namespace {

std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

QString FormatTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute) {
    return QString::asprintf("%.2d/%.2d/%.2d %.2d:%.2d", year, month, day, hour, minute);
}

} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TForm1>()) {
    ui->setupUi(this);
    connect(ui->Button1, &QPushButton::clicked, this, [this] { Guarded(&TForm1::Button1Click); });
    connect(ui->Button2, &QPushButton::clicked, this, [this] { Guarded(&TForm1::Button2Click); });
    connect(ui->Button3, &QPushButton::clicked, this, [this] { Guarded(&TForm1::Button3Click); });
    connect(ui->Button4, &QPushButton::clicked, this, [this] { Guarded(&TForm1::Button4Click); });
    connect(ui->Button5, &QPushButton::clicked, this, [this] { Guarded(&TForm1::Button5Click); });
    FormCreate();
}

// A driver still loaded goes with the window.
TForm1::~TForm1() {
    if (DriverHandle != 0)
        DriverRefDeallocate(DriverHandle);
}

void TForm1::FormCreate() {
    DriverHandle = 0;
}

// An error escaping a handler goes to the default error handler.
void TForm1::Guarded(void (TForm1::*handler)()) {
    platform::ui::Guarded([this, handler] { (this->*handler)(); });
}

void TForm1::ShowInfo(const QString& text) {
    platform::ui::MessageBox(this, text.toStdString(), tr("信息").toStdString(), platform::ui::TMsgIcon::None);
}

void TForm1::ShowError(const QString& text) {
    platform::ui::MessageBox(this, text.toStdString(), tr("错误").toStdString(), platform::ui::TMsgIcon::None);
}

void TForm1::ShowLibraryError() {
    char buffer[129] = {};
    StrErrno(GetLastErrno(), buffer, 127);
    ShowError(QString::fromUtf8(buffer, static_cast<qsizetype>(strnlen(buffer, sizeof buffer))));
}

// Read a card.
void TForm1::Button1Click() {
    TCardInfo info{};
    if (ReadCardInfo(DriverHandle, &info) < 0) {
        ShowLibraryError();
        return;
    }
    if (info.CardType == 1) {
        ui->Edit18->setText(tr("宾客卡"));
        ui->Edit3->setText(QString::number(info.Building));
        ui->Edit16->setText(QString::number(info.Floor));
        ui->Edit17->setText(QString::number(info.Room));
        ui->Edit2->setText(
            FormatTime(info.StartYear, info.StartMonth, info.StartDay, info.StartHour, info.StartMinute));
        ui->Edit10->setText(QString::number(info.SeqInMinute));
        ui->CheckBox2->setChecked(info.IsLost != 0);
        ui->Edit14->setText(
            FormatTime(info.EndYear, info.EndMonth, info.EndDay, info.EndHour, info.EndMinute));
    } else {
        // Only guest cards are shown; anything else gets fixed placeholder values.
        ui->Edit18->setText(tr("非宾客卡"));
        ui->Edit3->setText(QStringLiteral("1"));
        ui->Edit16->setText(QStringLiteral("1"));
        ui->Edit17->setText(QStringLiteral("1"));
        ui->Edit2->setText(FormatTime(2013, 1, 1, 0, 0));
        ui->Edit10->setText(QStringLiteral("0"));
        ui->CheckBox2->setChecked(false);
        ui->Edit14->setText(FormatTime(2013, 1, 1, 23, 59));
    }
    ShowInfo(tr("读卡成功"));
}

// Write a guest card. A bad number stops here, before the card is touched.
void TForm1::Button2Click() {
    // Zeroed: fields that a short time text leaves unscanned reach the card as 0.
    TCardInfo info{};
    Sscanf(Text(ui->Edit4), "%d/%d/%d %d:%d",
           {&info.StartYear, &info.StartMonth, &info.StartDay, &info.StartHour, &info.StartMinute});
    info.SeqInMinute = StrToInt(Text(ui->Edit6));
    info.Building = StrToInt(Text(ui->Edit5));
    info.Floor = StrToInt(Text(ui->Edit12));
    info.Room = StrToInt(Text(ui->Edit13));
    info.IsLost = ui->CheckBox1->isChecked() ? 1 : 0;
    Sscanf(Text(ui->Edit8), "%d/%d/%d %d:%d",
           {&info.EndYear, &info.EndMonth, &info.EndDay, &info.EndHour, &info.EndMinute});
    info.Reserved1 = 0;
    info.Reserved2 = 0;
    info.Reserved3 = 0;
    if (CreateGuestCard(DriverHandle, &info) < 0) {
        ShowLibraryError();
        return;
    }
    ShowInfo(tr("制宾客卡成功"));
}

// Clear the card.
void TForm1::Button3Click() {
    if (DestroyGuestCard(DriverHandle) < 0) {
        ShowLibraryError();
        return;
    }
    ShowInfo(tr("清除卡内容成功"));
}

// Load the driver.
void TForm1::Button4Click() {
    DriverHandle = DriverCreate(Text(ui->Edit1).c_str(), 0);
    if (DriverHandle == 0) {
        ShowError(tr("加载接口失败"));
        return;
    }
    ui->Button4->setEnabled(false);
    ui->Button5->setEnabled(true);
    ShowInfo(tr("加载接口成功"));
}

// Unload the driver.
void TForm1::Button5Click() {
    ui->Button4->setEnabled(true);
    ui->Button5->setEnabled(false);
    if (DriverHandle != 0) {
        DriverRefDeallocate(DriverHandle);
        DriverHandle = 0;
    }
    ShowInfo(tr("卸载接口成功"));
}
