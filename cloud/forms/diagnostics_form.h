#pragma once
// The diagnostics dialog: checks the working folder, the FTP login with a round trip of a
// test file through the server, the ScreamerNet program and configuration files, and the
// watch folder, and shows one verdict per check.

#include "cloud/engine/ftp_check.h"

#include <QDialog>
#include <QTimer>
#include <optional>

class QGroupBox;
class QLabel;
class QPushButton;

namespace starvane {

class TOru_Settings;


// Creates (replacing) the test file in folder, writes "test" and opens it again for reading.
bool ReadWriteTest(const QString &folder);

class TOru_Diagnostics : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 600;
    static constexpr int kHeight = 380;
    static constexpr int kFollowMs = 1000;

    // Runs the checks and starts the FTP round trip.
    TOru_Diagnostics(const TOru_Settings &settings, FtpChecker checkFtp, QWidget *parent = nullptr);

    QTimer Timer1{this};
    bool LocalUsable = false;
    // The FTP check's verdict, once it is in.
    std::optional<FtpCheck> FtpVerdict;

public slots:
    void Timer1Timer();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void Build();
    // As large as its contents need, and never below kWidth x kHeight.
    void Fit();
    void ShowFtpVerdict();
    void FormCreate();
    void CheckFolder(const QString &folder, QLabel *exists, QLabel *readWrite, bool *usable);

    const TOru_Settings &Settings;
    FtpChecker CheckFtpSettings;
    QPushButton *Button1;
    QGroupBox *Group_WorkingDir;
    QGroupBox *Group_Ftp;
    QGroupBox *GroupBox2;
    QGroupBox *GroupBox3;
    QLabel *Label_lwdString;
    QLabel *Label_lwdExists;
    QLabel *Label_lwdReadWrite;
    QLabel *Label_ftpString;
    QLabel *Label_ftpLogin;
    QLabel *Label_ftpReadWrite;
    // With TLS: the server's certificate fingerprint (to copy into ftpTlsFingerprint), or why
    // the handshake failed.
    QLabel *Label_ftpTls;
    QLabel *Label_lwProgramString;
    QLabel *Label_lwConfigString;
    QLabel *Label_lwExe;
    QLabel *Label_lwConfigs;
    QLabel *Label_wfString;
    QLabel *Label_wfExists;
    QLabel *Label_wfReadWrite;
};

} // namespace starvane
