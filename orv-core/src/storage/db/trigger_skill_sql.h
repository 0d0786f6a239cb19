// The SQL expression that names the skill a keyword route loads: the string
// member "skill_name" of the row's tool_parameters, NULL when they are not
// JSON or hold no string there. The CASEs keep json_extract away from
// malformed text, which would fail the whole statement. Compared with "="
// it matches a name byte for byte, never as a pattern.
#pragma once

#define ORV_ROUTE_SKILL_NAME_SQL                                      \
  "(CASE WHEN json_valid(tool_parameters) THEN "                      \
  "CASE json_type(tool_parameters, '$.skill_name') WHEN 'text' THEN " \
  "json_extract(tool_parameters, '$.skill_name') END END)"
