#pragma once
// "TCP V2 Test Box": ON and OFF make the host see a test input of a node
// (PXO_NWM/PXOTestInputs.h); closing reports the presses to the host. The
// boxes and the window's place are kept in [TestBox] of PXOMan.ini. Not
// closed with the other secondary windows.
#include <QWidget>

class QLineEdit;
class QPushButton;
class QSpinBox;

class frmPXOTestBox : public QWidget {
    Q_OBJECT
public:
    // Loading places the window and fills its boxes from [TestBox] and keeps
    // it on top. Made with new; closing writes the keys back and deletes it.
    explicit frmPXOTestBox(QWidget* parent = nullptr);
    ~frmPXOTestBox() override;

    static frmPXOTestBox* Loaded();
    static void ShowModeless();
    static void Unload();

    QLineEdit* txtNode;
    QSpinBox* updNode;
    QLineEdit* txtIP; // the input number
    QSpinBox* UpDown2;
    QPushButton* cmdOn;
    QPushButton* cmdOFF;
    // ON and OFF presses since the window opened.
    qint16 Presses = 0;

    void cmdOn_Click();
    void cmdOFF_Click();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void saveBoxes();
};
