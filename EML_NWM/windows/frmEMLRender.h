#pragma once
// The alarm layout window: shows the layout grid vsfEmail as the last
// alarm e-mail left it. The layout runs on the grid without a window; this
// view exists only in developer mode, where it follows every layout.
#include <QWidget>

class Grid;

class frmEMLRender : public QWidget {
    Q_OBJECT
public:
    // Made with new; closing deletes it.
    explicit frmEMLRender(QWidget* parent = nullptr);
    ~frmEMLRender() override;

    static frmEMLRender* Loaded();
    static void ShowModeless();
    static void Unload();

    Grid* vsfEmail;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showLayout();
};
