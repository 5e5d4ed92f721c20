/*
 * Runs the openssl command line in a caller's folder to make a self-signed certificate with an
 * unencrypted RSA key. The current and the expired variant both leave key.pem and cert.pem there,
 * so the fingerprint step that follows serves either. The steps run in order and stop at the first
 * that fails, whose reason ends up in error.
 */
#include "tests/support/test_certificate.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace starvane::test {
namespace {

// Bounds each openssl run, not the whole job: an expired certificate takes three runs (req, ca,
// x509), so up to 180 seconds.
constexpr int kOpensslDeadlineMs = 60000;

// The working directory is folder, so file names in arguments can be relative. output changes only
// on success.
bool Openssl(const QStringList &arguments, const QString &folder, QByteArray &output, QString &error)
{
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.start(QStringLiteral("openssl"), arguments);
    // The wait also fails when openssl could not be started. The exit code means something only
    // after a normal exit, hence the order.
    if (!openssl.waitForFinished(kOpensslDeadlineMs) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        error = QStringLiteral("openssl %1 failed: %2%3")
                    .arg(arguments.value(0), openssl.errorString(), QString::fromLocal8Bit(openssl.readAllStandardError()));
        return false;
    }
    output = openssl.readAllStandardOutput();
    return true;
}

// Empty text still creates the file, which MakeExpired needs for index.txt.
bool WriteText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// `openssl req -x509` cannot date a certificate in the past; `openssl ca` can, with a
// database of its own.
bool MakeExpired(const QString &folder, QString &error)
{
    // The relative names resolve in folder. The policy demands only a common name, which -subj
    // supplies below.
    const QByteArray config = "[ca]\ndefault_ca = test_ca\n[test_ca]\ndatabase = index.txt\nnew_certs_dir = .\n"
                              "serial = serial\ndefault_md = sha256\npolicy = any_name\nunique_subject = no\n"
                              "[any_name]\ncommonName = supplied\n";
    QByteArray ignored;
    if (!WriteText(folder + "/ca.cnf", config) || !WriteText(folder + "/index.txt", {}) || !WriteText(folder + "/serial", "01\n")) {
        error = QStringLiteral("cannot write openssl's files into ") + folder;
        return false;
    }
    // The second run signs the first one's request with the same key, which makes the certificate
    // self-signed; -batch keeps openssl from waiting for a confirmation.
    return Openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=starvane expired test", "-keyout", "key.pem",
                    "-out", "request.csr"},
                   folder, ignored, error)
           && Openssl({"ca", "-batch", "-notext", "-config", "ca.cnf", "-selfsign", "-keyfile", "key.pem", "-in", "request.csr",
                       "-startdate", "20200101000000Z", "-enddate", "20200102000000Z", "-out", "cert.pem"},
                      folder, ignored, error);
}

} // namespace

bool MakeCertificate(const QString &folder, CertificateDates dates, TestCertificate &made, QString &error)
{
    QByteArray printed;
    const bool ok = dates == CertificateDates::Expired
                        ? MakeExpired(folder, error)
                        : Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=starvane test",
                                   "-keyout", "key.pem", "-out", "cert.pem"},
                                  folder, printed, error);
    // A failed first step skips the fingerprint, so its error stays; made is filled only once both
    // have succeeded.
    if (!ok || !Openssl({"x509", "-in", "cert.pem", "-noout", "-fingerprint", "-sha256"}, folder, printed, error))
        return false;
    made.CertificateFile = QDir(folder).filePath(QStringLiteral("cert.pem"));
    made.KeyFile = QDir(folder).filePath(QStringLiteral("key.pem"));
    // "sha256 Fingerprint=AB:CD:..."
    made.Fingerprint = QString::fromLatin1(printed).section(u'=', 1).trimmed();
    return true;
}

} // namespace starvane::test
