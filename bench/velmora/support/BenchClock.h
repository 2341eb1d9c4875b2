#pragma once
// Readings a benchmark prints beside its figures: the CPU time the calling thread has used
// and the machine's load average. Any thread may call them; they fail only by returning -1
// for a load average the system does not give.

double threadCpuSeconds();
double loadAverage();
