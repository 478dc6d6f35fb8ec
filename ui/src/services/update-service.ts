// Update checks. The start-up calls `init` and the application menu's "Check for Updates..."
// calls `checkForUpdate`; the checks themselves come with the updater.
export class UpdateService {
  static async init(): Promise<void> {}

  static async checkForUpdate(_silent = false): Promise<null> {
    return null;
  }
}
