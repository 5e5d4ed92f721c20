#pragma once
// A "list": the entries of a folder, or those of its entries a name pattern matches, or the
// entry a path names when it is a file. Whatever the server lists is read here once; the
// owner gets the entries.

#include "core/ftp_client.h"
#include "core/listing_entry.h"
#include "core/transfer_operation.h"

#include <QString>

namespace starvane {

class ListOperation : public TransferOperation {
public:
    using TransferOperation::TransferOperation;

    void Start(const TransferCommand &command, int attempt) override;
    // The listing is complete.
    void OnSucceeded(FtpClient::OpKind kind) override;
    // A folder that is not there is an empty listing; anything else halts the queue.
    void OnRefused(const FtpReply &reply, FtpClient::OpKind kind) override;
    // A piece of the listing, as the data connection brings it.
    void OnData() override;

private:
    void Finish(QList<ListingEntry> entries);

    // What is listed: a folder, and the pattern (or exact name) its entries must match (""
    // for all). A path that is no folder is listed again as its parent folder with its name
    // for a pattern.
    struct Target {
        QString Folder;
        QString Pattern;
    };
    Target Listed;
    // The path asked for, and the text received for it so far.
    QString Path;
    QString Text;
};

} // namespace starvane
