#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TMemberTestForm;
}

// Lets an operator drive the member-card device by hand.
class TMemberTestForm : public QDialog {
    Q_OBJECT

public:
    explicit TMemberTestForm(QWidget* parent = nullptr);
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
};

// Creates the test dialog, shows it modally and releases it.
void ShowMemberTestDialog(QWidget* parent);
