// The transcription job protocol: request and answer, request ids, both ways of uploading, the job
// checks, and the meeting upload with its error mapping.
export * from "./jobs";
export { checkMeetingJob, isMeetingUploadInFlight, meetingPrepareRequest, toMeetingUploadError, uploadMeeting } from "./meetingUpload";
