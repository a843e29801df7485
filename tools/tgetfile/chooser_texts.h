// The chooser's own user-interface texts, in the program's language.
#pragma once

inline constexpr char16_t kTextOpen[] = u"打开";    // left soft key on a folder
inline constexpr char16_t kTextSelect[] = u"选择";  // left soft key on a file, open mode
inline constexpr char16_t kTextSave[] = u"保存";    // left soft key in save mode
inline constexpr char16_t kTextCancel[] = u"取消";  // right soft key
inline constexpr char16_t kTextName[] = u"名称:";
inline constexpr char16_t kTextFileType[] = u"类型:";
inline constexpr char16_t kTextOpenTitle[] = u"打开";  // title when the request has none
inline constexpr char16_t kTextSaveTitle[] = u"另存为";
// The overwrite question; %1 is the file name.
inline constexpr char16_t kTextReplace[] = u"%1 已存在。\n要替换它吗?";
inline constexpr char16_t kTextInvalidName[] = u"文件名无效。";
inline constexpr char16_t kTextPathTooLong[] = u"路径太长。";
inline constexpr char16_t kTextFolderMissing[] = u"文件夹不存在。";
inline constexpr char16_t kTextUnreachable[] = u"无法访问此位置。";
