// The semantic passes run by the driver after parsing.
#pragma once

// Supplies an empty global block when the orchestra had none, then runs the
// orchestra setup and its checks (check_orchestra) on run_state's orchestra.
// Errors set the run's error flag; the driver stops after the passes.
void run_semantic_passes();
