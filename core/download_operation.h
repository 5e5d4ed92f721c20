#pragma once
// A "get": the file's size is asked first (SIZE, or a listing of its folder where the server
// knows no SIZE), and the answer says it is there; until then the download waits and is
// tried again at each tick, up to a limit. A file that must exist is retrieved at once. The bytes go into a ".part" file beside the
// local one, which takes the local name only once the server's reply says the file is
// complete.

#include "core/transfer_operation.h"

#include <QFile>
#include <memory>

namespace starvane {

class DownloadOperation : public TransferOperation {
public:
    static constexpr qint64 kReadBlock = 65535;

    using TransferOperation::TransferOperation;

    void Start(const TransferCommand &command, int attempt) override;
    void OnSucceeded(FtpClient::OpKind kind) override;
    void OnRefused(const FtpReply &reply, FtpClient::OpKind kind) override;
    void OnData() override;
    void OnSizeKnown(qint64 size) override;
    bool AwaitsReply() const override { return SizeAsk == SizeQuery::Asking; }
    void Abandon() override;
    // Bytes received of the file under way.
    qint64 Received() const { return ReceivedBytes; }

private:
    // Until the size query's answer has come, the download is not started, so no reply of
    // the query is ever taken for one of the download itself.
    enum class SizeQuery { NotAsked, Asking, NotThere, Known };
    void AskSize();
    void OnSizeListed();
    void Retrieve();
    void Finish();
    // Ends a download that failed: its ".part" file goes, and the error names the cause.
    void Fail(const QString &cause);
    void DropPartial();

    TransferCommand Command;
    SizeQuery SizeAsk = SizeQuery::NotAsked;
    qint64 QueriedSize = -1;
    // The listing of the file's folder, where the server knows no SIZE.
    QString SizeListing;
    std::unique_ptr<QFile> Stream;
    // Byte counts are 64-bit so that files of 2 GiB and more transfer too.
    qint64 Size = 0;
    qint64 ReceivedBytes = 0;
};

} // namespace starvane
