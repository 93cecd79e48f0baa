#pragma once
// "Email Lists": the 128 routing groups with their name, Enabled box and
// description. Every change is written to the routing files at once and
// the group reloaded for sending; the editor and the test message open
// from here.
#include <QDialog>

class QPushButton;
class QTableWidget;
class QTableWidgetItem;

class frmEMLRoutingList : public QDialog {
    Q_OBJECT
public:
    // Loading fills the rows and sets RoutingListWindowOpen. Made with new;
    // closing unloads and deletes it.
    explicit frmEMLRoutingList(QWidget* parent = nullptr);
    ~frmEMLRoutingList() override;

    static frmEMLRoutingList* Loaded();
    static void ShowModeless();
    static void Unload();

    // The group of the current row, 1 to 128.
    qint16 CurrentGroup() const;
    void cmdEdit_Click();
    void cmdDelete_Click();
    void cmdTestMessage_Click();
    // Fills the group's row from the routing list.
    void LoadEmailListItem(qint16 group);

    QTableWidget* vsfRouting; // row n-1 shows group n
    QPushButton *cmdEdit, *cmdDelete, *cmdTestMessage, *cmdClose;

private:
    void vsfRouting_AfterEdit(QTableWidgetItem* item);
    void unload();
    bool loading_ = false;
};
