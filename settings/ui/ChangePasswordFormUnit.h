#pragma once

#include <memory>

#include <QDialog>

namespace Ui {
class TChangePasswordForm;
}

// Takes a new administrator password twice and saves it with every other
// system setting. Closes with Accepted only after a successful save.
class TChangePasswordForm : public QDialog {
    Q_OBJECT

public:
    explicit TChangePasswordForm(QWidget* owner = nullptr);
    ~TChangePasswordForm() override;

private:
    void btnOKClick();

    std::unique_ptr<Ui::TChangePasswordForm> ui;
};

// Shows a new change dialog modally over owner and releases it. The caller
// asks for the old password first.
void ChangeAdminPassword(QWidget* owner = nullptr);

// The change dialog, titled for a first password, over owner; true when the
// new password was saved.
bool SetFirstAdminPassword(QWidget* owner = nullptr);
