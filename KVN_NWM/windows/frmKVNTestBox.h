#pragma once
// The test box: node, loop, input and input type of a test point, kept in
// [TestBox] of KVNMan.ini with the window's place. Not closed with the
// other configuration windows.
#include <QWidget>

class QComboBox;
class QLineEdit;

class frmKVNTestBox : public QWidget {
    Q_OBJECT
public:
    // Loading places the window and fills its boxes from [TestBox] and keeps
    // it on top. Made with new; closing writes the keys back and deletes it.
    explicit frmKVNTestBox(QWidget* parent = nullptr);
    ~frmKVNTestBox() override;

    static frmKVNTestBox* Loaded();
    static void ShowModeless();
    static void Unload();

    QLineEdit* txtNode;
    QLineEdit* txtZone;
    QLineEdit* txtInput;
    QComboBox* cboType;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void saveBoxes();
};
