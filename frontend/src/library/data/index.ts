// The library's data: rows and their pages, one transcript in full, speaker turns, the recording
// span, the snapshot the main window holds, and the copy and export formats.
export * from "./rows";
export * from "./segments";
export * from "./recordingSpan";
export * from "./queries";
export * from "./formats";
export * from "./snapshot";
export * from "./refetch";
