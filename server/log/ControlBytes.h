#pragma once
// The control bytes that frame and separate the messages to lanes and hosts, the
// supervisor pipe's requests and the lines of the product's files. They live here, in
// the lowest folder of the server, because the log's masking cuts lines by them as
// much as every sender frames by them.

inline constexpr char kSTX = '\x02';
inline constexpr char kETX = '\x03';
inline constexpr char kCAN = '\x18';
inline constexpr char kFS = '\x1C';
inline constexpr char kRS = '\x1E';
inline constexpr char kUS = '\x1F';
// Around a key blob.
inline constexpr char kKeyBlobOpen = '\x11';
inline constexpr char kKeyBlobClose = '\x12';
