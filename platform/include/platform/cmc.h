// Common Messaging Calls as a CMC library offers them: the records, flags and
// result codes, and the types of the four entry points a client looks up by
// name. Declarations only: the functions live in the CMC library the client
// loads. Lists of recipients and attachments end at the element that carries
// the LAST_ELEMENT flag.
#pragma once

#include "platform/types.h"

// These widths fix the layout of the records shared with the loaded library, so changing one
// breaks the match with it.
typedef int8_t CMC_sint8;
typedef int16_t CMC_sint16;
typedef int32_t CMC_sint32;
typedef uint16_t CMC_uint16;
typedef uint32_t CMC_uint32;
typedef void* CMC_buffer;
typedef char* CMC_string;
typedef CMC_uint16 CMC_boolean;
typedef CMC_sint32 CMC_enum;
typedef CMC_uint32 CMC_return_code;
typedef CMC_uint32 CMC_flags;
typedef CMC_string CMC_object_identifier;
typedef CMC_uint32 CMC_session_id;
typedef CMC_uint32 CMC_ui_id;

// Eight single bytes come first, which puts tmzone at offset 8 without padding.
typedef struct CMC_time {
    CMC_sint8 second, minute, hour, day, month, year, isdst, unused3;
    CMC_sint32 tmzone;
} CMC_time;

// string is only the first byte of a longer run. Ten characters need 4 + 10 = 14 bytes from the
// start of the record, more than its sizeof.
typedef struct CMC_counted_string {
    CMC_uint32 length;
    char string[1];
} CMC_counted_string;
typedef CMC_counted_string CMC_message_reference;

typedef struct CMC_extension {
    CMC_uint32 item_code;
    CMC_uint32 item_data;
    CMC_buffer item_reference;
    CMC_flags extension_flags;
} CMC_extension;

// The end flag goes into recip_flags, combined with other bits. In a list of three only the third
// element carries it.
typedef struct CMC_recipient {
    CMC_string name;
    CMC_enum name_type;
    CMC_string address;
    CMC_enum role;
    CMC_flags recip_flags;
    CMC_extension* recip_extensions;
} CMC_recipient;

typedef struct CMC_attachment {
    CMC_string attach_title;
    CMC_object_identifier attach_type;
    CMC_string attach_filename;
    CMC_flags attach_flags;
    CMC_extension* attach_extensions;
} CMC_attachment;

// No counts are stored for recipients or attachments, so a list without its end flag is read past
// its last element.
typedef struct CMC_message {
    CMC_message_reference* message_reference;
    CMC_string message_type;
    CMC_string subject;
    CMC_time time_sent;
    CMC_string text_note;
    CMC_recipient* recipients;
    CMC_attachment* attachments;
    CMC_flags message_flags;
    CMC_extension* message_extensions;
} CMC_message;

#define CMC_TRUE 1
#define CMC_FALSE 0

#define CMC_TYPE_INDIVIDUAL 1
#define CMC_ROLE_TO 0
#define CMC_ROLE_CC 1
#define CMC_ROLE_BCC 2
#define CMC_ROLE_ORIGINATOR 3
#define CMC_RECIP_LAST_ELEMENT 0x80000000u
#define CMC_ATT_APP_OWNS_FILE 0x00000001u
#define CMC_ATT_LAST_ELEMENT 0x80000000u
#define CMC_ATT_OID_BINARY "? ? ? ? ? ?"

// These three are separate bits and can be combined: all of them together give 0x03000001.
#define CMC_SEND_UI_REQUESTED 0x00000001u
#define CMC_LOGON_UI_ALLOWED 0x01000000u
#define CMC_ERROR_UI_ALLOWED 0x02000000u
#define CMC_VERSION 100
#define CMC_CONFIG_UI_AVAIL 7

#define CMC_SUCCESS 0
#define CMC_E_AMBIGUOUS_RECIPIENT 1
#define CMC_E_ATTACHMENT_NOT_FOUND 2
#define CMC_E_FAILURE 8
#define CMC_E_INSUFFICIENT_MEMORY 9
#define CMC_E_INVALID_CONFIGURATION 10
#define CMC_E_INVALID_PARAMETER 16
#define CMC_E_INVALID_SESSION_ID 17
#define CMC_E_LOGON_FAILURE 19
#define CMC_E_NOT_SUPPORTED 21
#define CMC_E_RECIPIENT_NOT_FOUND 23
#define CMC_E_UNSUPPORTED_VERSION 32

// WINAPI is part of the type because a pointer looked up by name has no declaration to check it
// against. The session written here is what the other three calls take.
typedef CMC_return_code(WINAPI* CMC_LOGON)(CMC_string service, CMC_string user, CMC_string password,
                                           CMC_object_identifier characterSet, CMC_ui_id ui,
                                           CMC_uint16 version, CMC_flags flags,
                                           CMC_session_id* session, CMC_extension* extensions);
typedef CMC_return_code(WINAPI* CMC_LOGOFF)(CMC_session_id session, CMC_ui_id ui, CMC_flags flags,
                                            CMC_extension* extensions);
// flags comes before ui here, while logon and logoff take ui first. Both are CMC_uint32, so the
// compiler accepts swapped arguments without a word.
typedef CMC_return_code(WINAPI* CMC_SEND)(CMC_session_id session, CMC_message* message,
                                          CMC_flags flags, CMC_ui_id ui, CMC_extension* extensions);
// reference is untyped, so the caller must point it at storage that fits the item asked for.
typedef CMC_return_code(WINAPI* CMC_QUERY_CONFIGURATION)(CMC_session_id session, CMC_enum item,
                                                         CMC_buffer reference,
                                                         CMC_extension* extensions);
