#pragma once

#include <QDialog>
#include <memory>

class TGuardedMember;

namespace Ui {
class TMemberTestForm;
}

// Lets an operator drive the member-card device by hand, through its service.
class TMemberTestForm : public QDialog {
    Q_OBJECT

public:
    explicit TMemberTestForm(TGuardedMember& member, QWidget* parent = nullptr);
    ~TMemberTestForm() override;

    // The channel that the combo box's text selects.
    int Channel() const;

private:
    void OpenPortBtnClick();
    void beepBtnClick();
    void ClosePortBtnClick();
    void ReadCardBtnClick();
    void WriteCardBtnClick();
    void PrintCardBtnClick();

    std::unique_ptr<Ui::TMemberTestForm> ui;
    TGuardedMember& member_;
};

// Creates the test dialog, shows it modally and releases it.
void ShowMemberTestDialog(QWidget* parent, TGuardedMember& member);
