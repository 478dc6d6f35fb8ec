// The dictation controller. The start-up calls `init` (event listeners) and `loadModel` (engine
// pre-load); both come with the dictation controller itself.
export class RecordingService {
  static didListenEvents = false;

  static async init(): Promise<void> {
    RecordingService.didListenEvents = true;
  }

  static async loadModel(): Promise<void> {}
}
