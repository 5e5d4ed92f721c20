#pragma once
// Certificates made with openssl for a test server that speaks TLS.

#include <QString>

namespace starvane::test {

struct TestCertificate {
    QString CertificateFile; // PEM
    QString KeyFile;         // PEM, without a pass phrase
    QString Fingerprint;     // SHA-256, as openssl prints it: "AB:CD:…"
};

enum class CertificateDates { Current, Expired };

// Makes a self-signed certificate and its key in folder: valid from yesterday for two days,
// or one that expired in 2020. On failure returns false and says why in error.
bool MakeCertificate(const QString &folder, CertificateDates dates, TestCertificate &made, QString &error);

} // namespace starvane::test
