#pragma once
// The test box: ON and OFF make the host see a test input of node, loop,
// input and input type switch (KVN_NWM/KVNTestInputs.h); closing reports
// the presses to the host. The fields and the window's place are kept in
// [TestBox] of KVNMan.ini. Not closed with the other configuration windows.
#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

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

    // The node, loop and input boxes, each stepped by its spinner.
    QLineEdit* txtNode;
    QSpinBox* updNode;
    QLineEdit* txtZone;
    QSpinBox* UpDown1;
    QLineEdit* txtIP;
    QSpinBox* UpDown2;
    QComboBox* cboType;
    QPushButton* cmdOn;
    QPushButton* cmdOFF;
    // ON and OFF presses since the window opened.
    qint32 Presses = 0;

    void cmdOn_Click() { press(true); }
    void cmdOFF_Click() { press(false); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void press(bool active);
    void saveBoxes();
};
