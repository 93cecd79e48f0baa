#pragma once
// "Email List Editor": one routing group's file (name, description, filter,
// options and 24 address rows). Modal over the routing list; Save writes
// the group file, Cancel writes nothing.
#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

class frmEMLRoutingEditor : public QDialog {
    Q_OBJECT
public:
    static constexpr quint32 ValidColour = 16777215; // white
    static constexpr quint32 InvalidColour = 255;    // red

    // EditGroupNumber: the group to edit, 1 to 128; 0 or less: none.
    explicit frmEMLRoutingEditor(qint16 EditGroupNumber, QWidget* parent = nullptr);
    ~frmEMLRoutingEditor() override;

    // Closes the open editor as Cancel does, when there is one.
    static void Unload();

    void cmdSave_Click();
    // Colours the row by whether its address can be used.
    void ShowValidEmailAddress(int row);
    // True when the window closed by a Save that wrote the group file.
    bool Saved() const { return saved_; }

    QLineEdit* txtName;
    QLineEdit* txtDescription;
    QPlainTextEdit* txtFilter;
    QCheckBox *chkLocText, *chkNodeText, *chkHTML, *chkBCC, *chkReports;
    QTableWidget* vsfAddresses; // row n-1 holds address row n
    QPushButton* cmdSave;
    QPushButton* cmdCancel;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void vsfAddresses_AfterEdit(QTableWidgetItem* item);
    qint16 group_;
    bool saved_ = false;
    bool loading_ = true;
};
