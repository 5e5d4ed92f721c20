#pragma once
// What both programs' main windows do alike: a window over an engine that may still be working
// when it is asked to close (it asks whether to wait, and quits when the work is done), with
// the program's icon, and a tray icon that a minimized window hides behind.

#include <QColor>
#include <QMainWindow>
#include <QString>

class QSystemTrayIcon;

namespace starvane {

class EngineWindow : public QMainWindow {
    Q_OBJECT
public:
    // program names the program in the close question and the tray ("Starvane: Cloud"); ground
    // is its icon's colour.
    EngineWindow(const QString &program, const QColor &ground, QWidget *parent = nullptr);

signals:
    // The window has closed (its engine stopped); the program ends here.
    void Closed();

public slots:
    void TrayIcon1DblClick();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

    // The engine's side of a close: whether it still works, a quit once done, a stop now.
    virtual bool EngineHasWork() const = 0;
    virtual void EngineQuitWhenDone() = 0;
    virtual void EngineStop() = 0;
    // Stops the engine and says Closed, unless the window closed already: a window's
    // destructor calls it while its engine still exists.
    void CloseOnce();
    // The window keeps its size and place, its splitters and its columns' widths in file, a
    // file of its own (the settings file is shared with other programs, byte for byte): they
    // are read now, once the window is built, and written as it closes. Splitters and views
    // count by their object names.
    void RememberLayoutIn(const QString &file);
    // A layout of an earlier run was found.
    bool LayoutRemembered() const { return Remembered; }

private:
    bool FormCloseQuery();
    void FormClose();

    void SaveLayout() const;

    QString Program;
    QSystemTrayIcon *TrayIcon1;
    bool ClosedOnce = false;
    QString LayoutFile;
    bool Remembered = false;
};

} // namespace starvane
