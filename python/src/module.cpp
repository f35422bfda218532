// The extension rulox._rulox: the engine, the image kit and the command's file handling for the
// package rulox, which wraps them in its Python functions.
#include "bindings.h"

PYBIND11_MODULE(_rulox, module) {
    module.doc() = "The engine and the image kit behind the rulox package (use rulox itself).";
    module.attr("HORIZONTAL") = RX_HORIZONTAL;
    module.attr("VERTICAL") = RX_VERTICAL;
    module.attr("REPAIR_CROSSINGS") = RX_REPAIR_CROSSINGS;
    module.attr("EDGE_RULES") = RX_EDGE_RULES;
    module.attr("THICK_RULES") = RX_THICK_RULES;
    module.attr("SHORT_DASHES") = RX_SHORT_DASHES;
    module.attr("ENHANCED") = RX_ENHANCED;
    BindErrors(module);
    BindPages(module);
    BindFiles(module);
    BindBatch(module);
}
