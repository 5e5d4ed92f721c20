#pragma once
// The operations that change the server's tree in one command or two: a rename, a deletion
// (of a file or an empty folder), a folder made.

#include "core/transfer_operation.h"

namespace starvane {

// RNFR and RNTO. Some servers (Windows ones among them) will not rename over an existing
// file: it goes first, once. The owner holds the queue lock, so nobody writes it meanwhile.
class RenameOperation : public TransferOperation {
public:
    using TransferOperation::TransferOperation;
    void Start(const TransferCommand &command, int attempt) override;
    void OnSucceeded(FtpClient::OpKind kind) override;
    void OnRefused(const FtpReply &reply, FtpClient::OpKind kind) override;

private:
    TransferCommand Command;
    bool Retried = false;
};

// DELE or RMD. The client takes a file already gone for deleted.
class DeleteOperation : public TransferOperation {
public:
    using TransferOperation::TransferOperation;
    void Start(const TransferCommand &command, int attempt) override;
    void OnSucceeded(FtpClient::OpKind kind) override;
};

// MKD. A folder the server will not make is no halt: what goes into it says whether it
// matters.
class MakeFolderOperation : public TransferOperation {
public:
    using TransferOperation::TransferOperation;
    void Start(const TransferCommand &command, int attempt) override;
    void OnSucceeded(FtpClient::OpKind kind) override;
    void OnRefused(const FtpReply &reply, FtpClient::OpKind kind) override;

private:
    QString Folder;
};

} // namespace starvane
