#pragma once
// A "put" or a "deliver": the file up (STOR) under its full path, which spares the round trip
// of a CWD into its folder.
// A delivery, a rendered image, goes up under its uploading name and is renamed to its own
// only once it is whole; a refusal of the server keeps the image on the node for a later
// try, and the images behind it still go.

#include "core/transfer_operation.h"

namespace starvane {

class UploadOperation : public TransferOperation {
public:
    static constexpr qint64 kHeadStart = 16384;

    using TransferOperation::TransferOperation;

    void Start(const TransferCommand &command, int attempt) override;
    void OnSucceeded(FtpClient::OpKind kind) override;
    void OnRefused(const FtpReply &reply, FtpClient::OpKind kind) override;
    void OnSent(qint64 count) override;

private:
    enum class Step { Sending, Sent, Renaming };
    void Send();
    void Rename();
    void OnRenameRefused(const FtpReply &reply, FtpClient::OpKind kind);
    void Refuse(const FtpReply &reply);
    void Delivered();
    bool Delivering() const { return Command.Verb == TransferVerb::Deliver; }

    TransferCommand Command;
    int Attempt = 0;
    Step At = Step::Sending;
    qint64 Size = 0;
    qint64 SentBytes = 0;
    // The rename was refused once and the file in the way deleted.
    bool RenameRetried = false;
};

} // namespace starvane
