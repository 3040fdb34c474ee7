// The mail drop: where the stand-in mail systems deliver. Each message is one
// file "<n>.msg" in the directory named by MAIL_DROP, its attachments copied
// into the directory "<n>.files" beside it. The message file is text:
//
//   System: MAPI32                    which mail system delivered it
//   Mode: flags=9                     how it was sent (system-specific)
//   Sender: user                      MAIL_USER, or "user"
//   Recipient: TO<tab>bob@example     one line each, the system's own class word
//   Subject: ...
//   Attachment: <title><tab><stored name><tab><type>
//   Note:
//   <the note text, exactly, to the end of the file>
//
// Header values escape '%', tab, CR and LF as %25, %09, %0D, %0A. The same
// process-wide settings tell every stand-in what to refuse: MAIL_REFUSE_LOGON=1
// refuses logons; MAIL_UNKNOWN_RECIPIENTS and MAIL_AMBIGUOUS_RECIPIENTS are
// comma-separated addresses the system does not resolve.
#pragma once

#include <string>
#include <vector>

namespace maildrop {

struct Attachment {
    std::string title;  // display name
    std::string source; // path delivered from (not stored)
    std::string type;
    std::string stored;   // file name inside "<n>.files"
    std::string contents; // filled by read_all
};

struct Message {
    std::string system, mode, sender, subject, note;
    std::vector<std::pair<std::string, std::string>> recipients; // class word, address
    std::vector<Attachment> attachments;
};

enum class Refusal { None, Unknown, Ambiguous };

// The sender name the stand-ins record.
std::string sender();
bool logon_refused();
// Whether any of the addresses is one the settings say is unknown or ambiguous.
Refusal check_recipients(const std::vector<std::string>& addresses);

enum class Result { Delivered, NoDrop, AttachmentMissing, WriteFailed };
// Writes the message and copies its attachments (from Attachment::source).
Result deliver(const Message& m);

// Every message in the directory, oldest first.
std::vector<Message> read_all(const std::string& dir);

} // namespace maildrop
