// The keyed value list that fills combo boxes: up to 16 typed fields, rows
// of 16 slots; texts are tracked blocks owned by their row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelo {

enum : int32_t { VL_INT = 1, VL_REAL = 3, VL_STR = 4 };
constexpr int32_t kVListFieldMax = 16;
constexpr double kVListRealDefault = -1357902468.0;

struct QVListSlot {
  union {
    int32_t i;
    double r;
    char* s;
  };
};

struct QVList {
  int32_t fieldCount = 0;
  int32_t ids[kVListFieldMax] = {};
  int32_t types[kVListFieldMax] = {};
  std::vector<QVListSlot*> rows;  // each row: kVListFieldMax slots
};

QVList* VList_Alloc();
void VList_Free(QVList** list);
void VList_AddField(QVList* list, int32_t id, int32_t type);
int32_t VList_FindFieldByID(const QVList* list, int32_t id);
int32_t VList_Append(QVList* list);
int32_t VList_GetCount(const QVList* list);
void VList_SetInt(QVList* list, int32_t row, int32_t field, int32_t value);
void VList_SetStr(QVList* list, int32_t row, int32_t field, const std::string& value);
int32_t VList_GetInt(const QVList* list, int32_t row, int32_t field, int32_t def);
void VList_GetStr(const QVList* list, int32_t row, int32_t field, std::string& out,
                  const std::string& def);
int32_t VList_FindInt(const QVList* list, int32_t field, int32_t value, int32_t def);
// A list with a text in field 0 and an integer in field 1.
QVList* VList_Prepare2();
int32_t VList_Add2(QVList* list, const std::string& text, int32_t value);

}  // namespace zelo
