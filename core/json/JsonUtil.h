#pragma once
// Typed readers of one named member of a JSON object. Each takes the first member of
// that name (exact, case-sensitive); when it is of the wanted kind the value is stored
// and the result is true, otherwise the result is false and out keeps its value. A
// number never passes for a boolean nor a boolean for a number, and a numeric string
// is no number. The readers never throw.
//
// Reading an optional member and keeping a default when it is absent is the usual
// use, so the results may be ignored.

#include "platform/Json.h"

#include <string>
#include <vector>

namespace JsonUtil
{
bool GetString(const json::Object& object, const std::string& name, std::string& out) noexcept;
bool GetDouble(const json::Object& object, const std::string& name, double& out) noexcept;
// A number beyond the float range (other than an infinity) counts as no float.
bool GetFloat(const json::Object& object, const std::string& name, float& out) noexcept;
// Truncated toward zero; NaN and numbers outside the int32 range count as no int.
bool GetInt(const json::Object& object, const std::string& name, int& out) noexcept;
bool GetBool(const json::Object& object, const std::string& name, bool& out) noexcept;

// The member must be an array. out is emptied and receives its elements of the wanted
// kind in order, skipping the others (a number a float cannot hold is skipped too).
// True when the array is empty or at least one element was taken. A missing member or
// one that is no array leaves out as it was.
bool GetFloatArray(const json::Object& object, const std::string& name, std::vector<float>& out) noexcept;
bool GetBoolArray(const json::Object& object, const std::string& name, std::vector<bool>& out) noexcept;
} // namespace JsonUtil
