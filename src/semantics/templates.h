// Templates: several instruments sharing one body, each with its own values
// for the template's map identifiers.
#pragma once

struct Compilation;
struct TemplateDecl;

// Makes one instrument per template name and appends it to the orchestra's
// instrument list, substituting the map identifiers of its statements with
// the terms of the matching map block.  Called by the parser as soon as a
// template is complete.
void expand_template(Compilation* rs, TemplateDecl* t);
