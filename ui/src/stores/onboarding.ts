// The first-use guide (store "onboarding"): shown at every start until it has been completed or
// skipped once, which "dk_onboarding.json" remembers.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { FileService } from '@/services/file-service';

interface OnboardingFile {
  isCompleted?: unknown;
}

export const useOnboardingStore = defineStore('onboarding', () => {
  const isCompleted = ref(false);
  const isDialogOpen = ref(false);
  const currentStep = ref(1);
  const isInitialized = ref(false);
  /** The macOS step count; the dialog counts its own list, one shorter elsewhere. */
  const totalSteps = computed(() => 4);

  function openDialog(): void {
    isDialogOpen.value = true;
    currentStep.value = 1;
  }

  async function init(): Promise<void> {
    if (isInitialized.value) return;
    try {
      const config = await FileService.readJsonFile<OnboardingFile>(FileService.onboardingConfigFile);
      console.log('[Onboarding] Loaded config:', config);
      isCompleted.value = config !== null && typeof config === 'object' && config.isCompleted === true;
      isInitialized.value = true;
      console.log('[Onboarding] isCompleted:', isCompleted.value);
      if (!isCompleted.value) {
        console.log('[Onboarding] Opening dialog...');
        openDialog();
      }
    } catch (error) {
      console.error('Failed to init onboarding store:', error);
      isInitialized.value = true;
    }
  }

  function nextStep(): void {
    if (currentStep.value < totalSteps.value) currentStep.value++;
  }

  function prevStep(): void {
    if (currentStep.value > 1) currentStep.value--;
  }

  async function completeOnboarding(): Promise<void> {
    isCompleted.value = true;
    isDialogOpen.value = false;
    try {
      await FileService.writeJsonFile(FileService.onboardingConfigFile, { isCompleted: true, completedAt: Date.now() });
    } catch (error) {
      console.error('Failed to save onboarding config:', error);
    }
  }

  const skipOnboarding = completeOnboarding;

  return { isCompleted, isDialogOpen, currentStep, isInitialized, totalSteps, init, openDialog, nextStep, prevStep, completeOnboarding, skipOnboarding };
});
